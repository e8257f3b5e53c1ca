// Serves the user interface built into the executable from our own origin,
// mirabeam://app/, plus the web channel's script.
#pragma once

#include <QWebEngineUrlSchemeHandler>

namespace mirabeam::shell {

inline constexpr const char* kUiScheme = "mirabeam";
inline constexpr const char* kUiOrigin = "mirabeam://app";

// Must run before the application object exists.
void register_ui_scheme();

class UiSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace mirabeam::shell
