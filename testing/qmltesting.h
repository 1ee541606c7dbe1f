// Helpers for tests of layout files: one GUI application per test program, an engine with the
// widget kit installed from the build tree, and a record of every warning printed meanwhile.
#pragma once

#include "testing/park_pointer.h"
#include "testing/test_runtime_dir.h"
#include "zvstyle_v3/widgetkit.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QStringList>
#include <memory>

namespace zvstyle_v3::qmltest {

inline QGuiApplication &gui_app()
{
    static int argc = 1;
    static char name[] = "kit_test";
    static char *argv[] = {name, nullptr};
    static QGuiApplication *app = [] {
        if (QGuiApplication::instance())
            return static_cast<QGuiApplication *>(nullptr);
        give_test_runtime_dir();
        auto *made = new QGuiApplication(argc, argv);
        park_pointer_off_windows();
        return made;
    }();
    return app ? *app : *qobject_cast<QGuiApplication *>(QGuiApplication::instance());
}

// Tests run from the build root (CTest's working folder), which is the program's folder.
inline std::unique_ptr<QQmlEngine> make_engine()
{
    gui_app();
    auto engine = std::make_unique<QQmlEngine>();
    install(*engine, QDir::currentPath());
    return engine;
}

// Collects warnings, criticals and fatals while it lives, and passes everything on.
class WarningRecorder
{
public:
    WarningRecorder() { previous() = qInstallMessageHandler(&WarningRecorder::handler); current() = this; }
    ~WarningRecorder()
    {
        current() = nullptr;
        qInstallMessageHandler(previous());
    }
    WarningRecorder(const WarningRecorder &) = delete;
    WarningRecorder &operator=(const WarningRecorder &) = delete;

    const QStringList &warnings() const { return m_warnings; }
    void clear() { m_warnings.clear(); }

private:
    static QtMessageHandler &previous()
    {
        static QtMessageHandler h = nullptr;
        return h;
    }
    static WarningRecorder *&current()
    {
        static WarningRecorder *r = nullptr;
        return r;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (current() && type != QtDebugMsg && type != QtInfoMsg)
            current()->m_warnings.append(message);
        if (previous())
            previous()(type, context, message);
    }
    QStringList m_warnings;
};

}  // namespace zvstyle_v3::qmltest
