// Shows every widget of the kit in one window, points at a few of them so their hover looks
// show, and saves a picture of the window to the file given as argument. It fails when a layout
// file prints a warning or the picture cannot be written.
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvapplication.h"

#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <cstdio>
#include <memory>

namespace {

void settle(int ms)
{
    // Lets animations and layouts run for a moment of real time, so the picture is current.
    QTest::qWait(ms);
}

QPoint centre_of(QQuickWindow &window, const char *name)
{
    auto *item = window.findChild<QQuickItem *>(QString::fromLatin1(name));
    if (!item) {
        std::fprintf(stderr, "the gallery has no item %s\n", name);
        return {};
    }
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <picture.png>\n", argv[0]);
        return 2;
    }
    using namespace zvstyle_v3::qmltest;
    gui_app();
    const QString out = QString::fromLocal8Bit(argv[1]);
    auto engine = make_engine();
    WarningRecorder recorder;

    QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir::currentPath() + QStringLiteral("/zvstyle_v3/gallery/Gallery.qml")));
    std::unique_ptr<QObject> root(component.create());
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window) {
        std::fprintf(stderr, "the gallery did not load: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return 1;
    settle(300);

    // One picture with the pointer on a push button, one with it on a shortened label.
    const QString second = QString(out).replace(QStringLiteral(".png"), QStringLiteral("-popout.png"));
    const struct {
        const char *target;
        QString file;
    } shots[] = {{"hovered button", out}, {"long label", second}};
    for (const auto &shot : shots) {
        QTest::mouseMove(window, centre_of(*window, shot.target));
        settle(300);
        const QImage picture = window->grabWindow();
        QDir().mkpath(QFileInfo(shot.file).absolutePath());
        if (picture.isNull() || !picture.save(shot.file)) {
            std::fprintf(stderr, "cannot save the gallery picture to %s\n", qPrintable(shot.file));
            return 1;
        }
        std::printf("gallery picture: %s\n", qPrintable(shot.file));
    }
    if (!recorder.warnings().isEmpty()) {
        std::fprintf(stderr, "warnings:\n%s\n", qPrintable(recorder.warnings().join(u'\n')));
        return 1;
    }
    return 0;
}
