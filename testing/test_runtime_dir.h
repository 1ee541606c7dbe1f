#pragma once
// Qt warns at its start, on a display, when XDG_RUNTIME_DIR is not set, and a test that counts
// warnings then fails however sound its subject is. A test program started without one (plain
// `ctest` from a shell that has none) gives itself a private folder (mode 0700, removed at exit)
// before it makes its application.
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

inline void give_test_runtime_dir()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    static QTemporaryDir folder; // created 0700, as Qt wants it
    if (folder.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder.path()));
}
