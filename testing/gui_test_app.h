#pragma once
// For tests that draw: the one QGuiApplication of the test program, made before anything else
// asks for the Qt loop (a fixture member such as HttpResponder would otherwise make a plain
// QCoreApplication first), and the folder their pictures are kept in.
#include <QDir>
#include <QGuiApplication>
#include <QString>

#include "park_pointer.h"
#include "test_runtime_dir.h"

inline QGuiApplication &gui_test_app()
{
    static int argc = 1;
    static char name[] = "hc_gui_test";
    static char *argv[] = {name, nullptr};
    static QGuiApplication *app = [] {
        give_test_runtime_dir();
        auto *made = new QGuiApplication(argc, argv);
        QGuiApplication::setQuitOnLastWindowClosed(false);
        park_pointer_off_windows();
        return made;
    }();
    return *app;
}

// Derive a fixture from this first: the application then exists before the fixture's members.
struct GuiAppFirst {
    GuiAppFirst() { gui_test_app(); }
};

// test_artifacts/<name> in the build tree, where the pictures of a run are kept.
inline QString test_artifact(const QString &name)
{
    QDir().mkpath(QStringLiteral("test_artifacts"));
    return QDir(QStringLiteral("test_artifacts")).absoluteFilePath(name);
}
