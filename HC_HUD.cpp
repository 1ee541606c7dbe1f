// Entry point of the station's GUI process.
#include <QApplication>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QUrl>

#include "zvstyle_v3/widgetkit.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("HC_HUD"));

    // Everything the program reads lives beside the executable, never in the current folder.
    const QString here = QCoreApplication::applicationDirPath();
    QDir::setCurrent(here);

    QQmlApplicationEngine engine;
    // The widget kit first: its button becomes the push button of every layout file.
    zvstyle_v3::install(engine, here);
    engine.load(QUrl::fromLocalFile(here + QStringLiteral("/HC_HUD.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    return QApplication::exec();
}
