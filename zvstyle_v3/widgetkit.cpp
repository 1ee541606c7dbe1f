#include "zvstyle_v3/widgetkit.h"

#include "zvstyle_v3/togglegroups.h"
#include "zvstyle_v3/zvapplication.h"
#include "zvstyle_v3/zvfloatingtransparentbox.h"
#include "zvstyle_v3/zvstyle.h"
#include "zvstyle_v3/zvtabbedpanel.h"
#include "zvstyle_v3/zvtabpanel.h"
#include "zvstyle_v3/zvtransparentbox.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQml>

namespace zvstyle_v3 {

void register_types()
{
    static const bool done = [] {
        constexpr const char *templates = "zvstyle_v3.templates";
        qmlRegisterType<ZVTransparentBox>(templates, 1, 0, "ZVTransparentBox");
        qmlRegisterType<ZVFloatingTransparentBox>(templates, 1, 0, "ZVFloatingTransparentBox");
        qmlRegisterType<ZVTabbedPanelItem>(templates, 1, 0, "ZVTabbedPanelItem");
        qmlRegisterType<ZVTab>(templates, 1, 0, "ZVTab");
        qmlRegisterType<ZVTabbedPanel>(templates, 1, 0, "ZVTabbedPanel");
        qmlRegisterType<ZVIconTabItem>(templates, 1, 0, "ZVIconTabItem");
        qmlRegisterType<ZVTabPanel>(templates, 1, 0, "ZVTabPanel");
        qmlRegisterType<ZVTabPanelWithArrow>(templates, 1, 0, "ZVTabPanelWithArrow");
        qmlRegisterModule(templates, 1, 0);

        // Several engines may run in one process (the crash window has its own): the palette is
        // made per engine, the shared state is one object that no engine owns.
        qmlRegisterSingletonType<ZVStyle>("zvstyle_v3", 1, 0, "ZVStyle", [](QQmlEngine *, QJSEngine *) -> QObject * {
            return new ZVStyle;
        });
        qmlRegisterSingletonType<ZVApplication>("zvstyle_v3", 1, 0, "ZVApplication", [](QQmlEngine *, QJSEngine *) -> QObject * {
            QQmlEngine::setObjectOwnership(&ZVApplication::instance(), QQmlEngine::CppOwnership);
            return &ZVApplication::instance();
        });
        qmlRegisterSingletonType<ZVToggleGroups>("zvstyle_v3", 1, 0, "ZVToggleGroups", [](QQmlEngine *, QJSEngine *) -> QObject * {
            QQmlEngine::setObjectOwnership(&ZVToggleGroups::instance(), QQmlEngine::CppOwnership);
            return &ZVToggleGroups::instance();
        });
        return true;
    }();
    Q_UNUSED(done);
}

void install(QQmlEngine &engine, const QString &root)
{
    register_types();
    engine.addImportPath(root);
    // The style can be chosen only before the first layout file that uses the controls is loaded.
    if (QQuickStyle::name() != QLatin1String(STYLE_NAME))
        QQuickStyle::setStyle(QString::fromLatin1(STYLE_NAME));
    apply_palette();
}

void apply_palette()
{
    if (!qGuiApp)
        return;
    // The toolkit's own controls (the file and folder dialogs, text selections) draw a chosen row
    // as a pale tint of Highlight under HighlightedText: the default white text on that tint
    // cannot be read. Dark text on a light blue-grey reads on the tint and on the full colour.
    QPalette palette = QGuiApplication::palette();
    if (palette.color(QPalette::HighlightedText) == colors::HR_NAVY_OPAQUE)
        return;
    palette.setColor(QPalette::Highlight, colors::LIGHT_BLUE_GRAY);
    palette.setColor(QPalette::HighlightedText, colors::HR_NAVY_OPAQUE);
    QGuiApplication::setPalette(palette);
}

}  // namespace zvstyle_v3
