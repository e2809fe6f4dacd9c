#include "receive/log_rule.h"

#include "text/code_page.h"

namespace porttool::receive {

namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

// The most characters one item can add: CR LF, two digits, the comma.
constexpr qsizetype kMaxItemChars = 5;

}  // namespace

LogChars logCharsFor(const CodePage& codePage) {
  LogChars chars{};
  for (int b = 0; b < 256; ++b) {
    if (b < 0x20)
      chars[b] = static_cast<char16_t>(0x2400 + b);
    else if (b == 0x7F)
      chars[b] = 0x2421;
    else
      chars[b] = codePage.toChar(static_cast<std::uint8_t>(b)).unicode();
  }
  return chars;
}

LogInsertion applyLineRule(const LogTail& tail, std::span<const LogItem> items,
                           const LogChars& chars) {
  LogInsertion out;
  out.tail = tail;
  out.place = tail.lines > 0 && tail.endsWithBreak ? LogPlace::BeforeFinalBreak : LogPlace::AtEnd;
  if (items.empty()) return out;

  // Written through a raw pointer into one buffer sized for the worst case: this runs over
  // megabytes a second, so no per-item QString work.
  out.text.resize(static_cast<qsizetype>(items.size()) * kMaxItemChars);
  char16_t* const begin = reinterpret_cast<char16_t*>(out.text.data());
  char16_t* p = begin;

  int lines = tail.lines;
  int last = tail.lastLength;
  for (const LogItem& item : items) {
    const int itemLength = item.hex ? 3 : 2;
    if (lines == 0) {
      lines = 1;  // an empty text becomes the item
      last = 0;
    } else if (last >= kLogLineWidth) {
      // A new line behind the last one. With a final CR LF the new line goes in front of it,
      // which is the same text as the item and CR LF appended behind it.
      *p++ = u'\r';
      *p++ = u'\n';
      ++lines;
      last = 0;
    }
    if (item.hex) {
      *p++ = kHexDigits[item.byte >> 4];
      *p++ = kHexDigits[item.byte & 15];
    } else {
      *p++ = chars[item.byte];
    }
    *p++ = u',';
    last += itemLength;
  }
  out.text.truncate(p - begin);
  out.tail.lines = lines;
  out.tail.lastLength = last;
  return out;
}

}  // namespace porttool::receive
