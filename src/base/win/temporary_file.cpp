/*
 * Builds temporary paths and switches deletion on close for an open handle.
 */
#include "base/win/temporary_file.h"

#include "base/temporary_name.h"

namespace porttool {

std::wstring temporaryPathIn(const std::wstring& folder, const std::wstring& name) {
  const std::string suffix = temporarySuffix();  // letters and digits only
  // The kept part counts UTF-16 units here: at most 200 + 2 dots + 8, so 210.
  return folder + L"\\." + name.substr(0, kTemporaryNameKept) + L"." +
         std::wstring(suffix.begin(), suffix.end());
}

// The handle must have been opened with DELETE access.
bool setDeleteOnClose(HANDLE file, bool on) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = on ? TRUE : FALSE;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

}  // namespace porttool
