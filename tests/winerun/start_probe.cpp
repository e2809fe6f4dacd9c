// One start of a Windows program as cmake/wine-run.sh makes it, for that script's tests: it adds
// a line to the file it is given, tells its Wine process's Linux personality when asked, and
// ends with the status it is given, having said nothing else.
// Usage: start_probe FILE STATUS [personality]
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (std::FILE* starts = std::fopen(argv[1], "a")) {
    std::fputs("started\n", starts);
    std::fclose(starts);
  }
  if (argc > 3 && std::strcmp(argv[3], "personality") == 0) {
    // Wine shows the Linux file system as drive Z:, /proc with it; /proc/self is this process.
    char text[32] = "";
    if (std::FILE* file = std::fopen("Z:\\proc\\self\\personality", "r")) {
      if (!std::fgets(text, sizeof text, file)) text[0] = '\0';
      std::fclose(file);
    }
    std::fputs(text, stdout);
  }
  return std::atoi(argv[2]);
}
