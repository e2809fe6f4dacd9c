# Sourced by the quiet-start tests.
#
# expect_quiet_start WHAT PID ERR_LOG: the program PID, just started with its standard error in
# ERR_LOG, must still run once it has started up and first shown its window, and have said
# nothing on ERR_LOG. WHAT names it in the failure, which shows the log.
expect_quiet_start() {
  sleep 2  # long enough for start-up and the first showing of the window
  kill -0 "$2" 2>/dev/null || { echo "$1 ended by itself"; cat "$3"; return 1; }
  if [ -s "$3" ]; then
    echo "$1 said on standard error:"
    cat "$3"
    return 1
  fi
}
