#include "zvstyle_v3/widgetkit.h"

#include "zvstyle_v3/togglegroups.h"
#include "zvstyle_v3/zvapplication.h"
#include "zvstyle_v3/zvfloatingtransparentbox.h"
#include "zvstyle_v3/zvstyle.h"
#include "zvstyle_v3/zvtabbedpanel.h"
#include "zvstyle_v3/zvtabpanel.h"
#include "zvstyle_v3/zvtransparentbox.h"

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

        static ZVStyle style;
        qmlRegisterSingletonInstance("zvstyle_v3", 1, 0, "ZVStyle", &style);
        qmlRegisterSingletonInstance("zvstyle_v3", 1, 0, "ZVApplication", &ZVApplication::instance());
        qmlRegisterSingletonInstance("zvstyle_v3", 1, 0, "ZVToggleGroups", &ZVToggleGroups::instance());
        return true;
    }();
    Q_UNUSED(done);
}

void install(QQmlEngine &engine, const QString &root)
{
    register_types();
    engine.addImportPath(root);
    QQuickStyle::setStyle(QString::fromLatin1(STYLE_NAME));
}

}  // namespace zvstyle_v3
