// Compiled once for each library against that library alone (CMakeLists.txt beside this file):
// PORTTOOL_REACHES_<LIB> says whether its users may include <LIB>'s headers, that is whether it
// is the library itself or one it links. A header of any other library must not be found, so
// that a dependency nobody declared can't creep in through an include. PORTTOOL_REACHES_QT says
// the same of Qt: the libraries below the widgets keep to the standard library.

#if __has_include("base/error.h") != PORTTOOL_REACHES_BASE
#error "base/error.h: found where its library is not linked, or missing where it is"
#endif

#if __has_include("app/executable_path.h") != PORTTOOL_REACHES_APP
#error "app/executable_path.h: found where its library is not linked, or missing where it is"
#endif

#if __has_include("text/code_page.h") != PORTTOOL_REACHES_TEXT
#error "text/code_page.h: found where its library is not linked, or missing where it is"
#endif

#if __has_include("port/port_stream.h") != PORTTOOL_REACHES_PORT
#error "port/port_stream.h: found where its library is not linked, or missing where it is"
#endif

#if __has_include("log/receive_log.h") != PORTTOOL_REACHES_LOG
#error "log/receive_log.h: found where its library is not linked, or missing where it is"
#endif

#if __has_include("capture/recorder.h") != PORTTOOL_REACHES_CAPTURE
#error "capture/recorder.h: found where its library is not linked, or missing where it is"
#endif

#if __has_include("settings/settings_file.h") != PORTTOOL_REACHES_SETTINGS
#error "settings/settings_file.h: found where its library is not linked, or missing where it is"
#endif

#if __has_include("transmit/recent_list.h") != PORTTOOL_REACHES_TRANSMIT
#error "transmit/recent_list.h: found where its library is not linked, or missing where it is"
#endif

#if __has_include("reception/worker.h") != PORTTOOL_REACHES_RECEPTION
#error "reception/worker.h: found where its library is not linked, or missing where it is"
#endif

#if __has_include("logview/log_view.h") != PORTTOOL_REACHES_LOGVIEW
#error "logview/log_view.h: found where its library is not linked, or missing where it is"
#endif

#if __has_include("window/form.h") != PORTTOOL_REACHES_WINDOW
#error "window/form.h: found where its library is not linked, or missing where it is"
#endif

#if __has_include("chooser/discovery.h") != PORTTOOL_REACHES_CHOOSER_LOGIC
#error "chooser/discovery.h: found where its library is not linked, or missing where it is"
#endif

#if __has_include("chooser/chooser_dialog.h") != PORTTOOL_REACHES_CHOOSER
#error "chooser/chooser_dialog.h: found where its library is not linked, or missing where it is"
#endif

#if __has_include(<QtCore/qglobal.h>) != PORTTOOL_REACHES_QT
#error "Qt: found where it is not linked, or missing where it is"
#endif
