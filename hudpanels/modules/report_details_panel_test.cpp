// The report form on a simulated arm through the real connection server, against a local
// tracker: the fields and the send button, the task's name and description on a fixed clock, a
// double press that sends once and ends in "Report sent at ...", no connection within the check's
// limit, a report past its limit, a failed attachment named in the status and a product removed
// before sending. The form over the main screen is kept as pictures in test_artifacts/.
#include "hudpanels/modules/report_details_panel.h"

#include "gui_test_app.h"
#include "hudpanels/hcmainbackgroundwidget.h"
#include "hudpanels/hudpanels_qml.h"
#include "manager/interactive_tutorial_manager.h"
#include "hudpanels/modules/about_panel.h"
#include "hudpanels/panel_registry.h"
#include "products/devices/base_devices.h"
#include "products/product_velto.h"
#include "tracker_arm_fixture.h"
#include "testing/qmltesting.h"

#include <QDir>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Day, month, hour, minute and second all differ, so a format that swaps two of them fails the
// comparisons.
const QDateTime FIXED(QDate(2026, 3, 4), QTime(5, 6, 7));
constexpr char MORVIC2[] = "ProductMorvic2RotatingGrabber";

// Bases are constructed from left to right, so GuiAppFirst is set up before TrackerArmTest.
class ReportForm : public GuiAppFirst, public TrackerArmTest {
protected:
    void TearDown() override
    {
        // The panel goes before the base class tears down the arm and tracker it works with. The
        // limits are static, so values shortened by one test would carry into the next.
        panel.reset();
        ReportDetailsPanel::connection_check_limit = 5s;
        ReportDetailsPanel::report_limit = 400s;
        TrackerArmTest::TearDown();
    }

    // The simulated base board has no serial number to give: the arm is given one, as a real
    // board would have answered it.
    ProductArm &simulated_arm()
    {
        ProductArm &arm = make(MORVIC2);
        EXPECT_TRUE(run_task(arm.enable_simulator_mode()).value.value_or(false));
        auto *base = dynamic_cast<BaseCommsDevice *>(arm.device_list().back());
        EXPECT_TRUE(base);
        // The two closing zeros are padding that must not show up in the form's text. The value
        // has to be set before a form is made, because the form looks for it in its constructor.
        if (base)
            base->serial_number_ascii = IntValues{'H', 'M', '2', '-', '0', '0', '4', '2', 0, 0};
        return arm;
    }
    ReportDetailsPanel &form(ProductArm *arm)
    {
        // Making a form destroys the previous one, so a reference from an earlier call ends here.
        // The clock can be replaced after construction because it is first read when a report is
        // sent.
        panel = std::make_unique<ReportDetailsPanel>(arm, tracker.maker_settings());
        panel->clock = [] { return FIXED; };
        return *panel;
    }
    static void fill(ReportDetailsPanel &p)
    {
        p.set_name_text(QStringLiteral("Ann Operator"));
        p.set_company_text(QStringLiteral("Acme Subsea"));
        p.set_email_text(QStringLiteral("ann@acme.example"));
        p.set_comments_text(QStringLiteral("Joint B stopped twice during the dive."));
        // A number already read from the board is kept, so tests can check it; an arm without one
        // gets this text.
        if (p.serial_number_text().isEmpty())
            p.set_serial_number_text(QStringLiteral("HM2-0042"));
        // The setters leave the button alone, so without this call it would stay off.
        p.check_inputs();
    }
    // Sends and waits for the end of the send.
    void send_and_wait(ReportDetailsPanel &p, std::chrono::milliseconds within = 60s)
    {
        bool finished = false;
        // Connected before the send, so an end reached inside send_report() itself would not be
        // missed.
        QObject::connect(&p, &ReportDetailsPanel::report_finished, [&] { finished = true; });
        p.send_report();
        // A failed ASSERT leaves this helper only; the calling test carries on with its own
        // checks.
        ASSERT_TRUE(run_until([&] { return finished; }, within));
    }
    std::vector<const FakeTracker::Task *> top_level_tasks() const
    {
        std::vector<const FakeTracker::Task *> out;
        // Subtasks sit in the same list as tasks and differ by having a parent. The pointers lead
        // into that list, so they are for use before anything more is sent.
        for (const auto &t : tracker.tasks)
            if (t.parent.isEmpty())
                out.push_back(&t);
        return out;
    }

    std::unique_ptr<ReportDetailsPanel> panel;
};

TEST_F(ReportForm, TheRegistryMakesItForAProductAndTheSendButtonWaitsForEveryField)
{
    ProductArm &arm = simulated_arm();
    hudpanels_modules::register_panels();
    const MenuPanel made = panel_registry::make_panel(QStringLiteral("ReportDetailsPanel"), {QVariant::fromValue<QObject *>(&arm)});
    ASSERT_TRUE(made.object);
    EXPECT_EQ(made.layout, QString::fromLatin1(ReportDetailsPanel::LAYOUT));
    // The registry's form has no parent, so the test deletes it.
    delete made.object;
    EXPECT_FALSE(panel_registry::make_panel(QStringLiteral("ReportDetailsPanel")).object) << "no product, no form";

    ReportDetailsPanel &p = form(&arm);
    EXPECT_EQ(p.connection_type_text(), QStringLiteral("SIMULATOR"));
    EXPECT_EQ(p.input_feedback(), QString::fromLatin1(ReportDetailsPanel::FILL_ALL));
    EXPECT_TRUE(p.report_button_disabled());
    // The base board's serial number codes as text; a first-line arm's base joint's number.
    EXPECT_EQ(p.serial_number_text(), QStringLiteral("HM2-0042"));
    ProductArm &velto = make("ProductVelto3");
    // Set before the temporary form below is built. Its constructor finds the value without
    // waiting, and the text must come out without a decimal part.
    dynamic_cast<ProductVeltoArm &>(velto).hv_base().serial_number = 120045.0;
    EXPECT_EQ(ReportDetailsPanel(&velto, tracker.maker_settings()).serial_number_text(), QStringLiteral("120045"));

    fill(p);
    EXPECT_FALSE(p.report_button_disabled());
    EXPECT_TRUE(p.input_feedback().isEmpty());
    const struct {
        const char *field;
        // A pointer to the setter lets one loop blank a different field in each round.
        void (ReportDetailsPanel::*set)(const QString &);
    } fields[] = {{"name", &ReportDetailsPanel::set_name_text},
                  {"company", &ReportDetailsPanel::set_company_text},
                  {"email", &ReportDetailsPanel::set_email_text},
                  {"serial number", &ReportDetailsPanel::set_serial_number_text},
                  {"comments", &ReportDetailsPanel::set_comments_text}};
    // Two spaces are not an empty string but trim to nothing, so check_inputs() must treat such a
    // field as missing, switch the button off and ask for all fields.
    for (const auto &f : fields) {
        SCOPED_TRACE(f.field);
        fill(p);
        (p.*f.set)(QStringLiteral("  "));
        p.check_inputs();
        EXPECT_TRUE(p.report_button_disabled());
        EXPECT_EQ(p.input_feedback(), QString::fromLatin1(ReportDetailsPanel::FILL_ALL));
        // Called directly, past the disabled button: send_report() has to refuse by itself, before
        // it raises the sending flag.
        p.send_report();
        EXPECT_FALSE(p.sending());
    }
    // Checked after all the rounds, so a task slipping through in one of them would show here.
    EXPECT_TRUE(tracker.tasks.empty());
}

TEST_F(ReportForm, ADoublePressSendsOnceAndEndsWithReportSent)
{
    ProductArm &arm = simulated_arm();
    ReportDetailsPanel &p = form(&arm);
    fill(p);

    // The form over the main screen, as the operator fills it in.
    auto engine = zvstyle_v3::qmltest::make_engine();
    // The QML types must be registered before a component that uses them is loaded.
    hudpanels::register_types();
    tutorials::register_types();
    // The main screen gets empty lists and fixed answers, so it depends on no other products or
    // controllers.
    MainScreenServices services;
    services.windows = false;
    services.products = [] { return std::vector<ProductEntry>{}; };
    services.controllers = [] { return std::vector<ControllerEntry>{}; };
    services.any_logger_enabled = [] { return false; };
    services.logging_now = [] { return false; };
    HCMainBackgroundWidget main_controller(services, settings.get());
    QQuickWindow window;
    window.resize(1280, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Created before the components load, so warnings from loading count as well as those from the
    // send.
    zvstyle_v3::qmltest::WarningRecorder warnings;
    const auto place = [&](const QString &file, QObject *controller) -> QQuickItem * {
        QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir::current().absoluteFilePath(file)));
        EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
        // The controller is passed as an initial property, so bindings have it when they are first
        // evaluated.
        auto *item = qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{QStringLiteral("controller"), QVariant::fromValue(controller)}}));
        if (item)
            item->setParentItem(window.contentItem());
        return item;
    };
    // Declared after the engine, the window and the controller, so the items are destroyed before
    // them.
    std::unique_ptr<QQuickItem> main(place(QStringLiteral("hudpanels/HCMainBackgroundWidget.qml"), &main_controller));
    ASSERT_TRUE(main);
    main->setSize(window.size());
    std::unique_ptr<QQuickItem> item(place(QString::fromLatin1(ReportDetailsPanel::LAYOUT), &p));
    ASSERT_TRUE(item);
    item->setPosition({(window.width() - item->width()) / 2, 120});
    // Gives the event loop time to lay out and draw the form before the picture is taken.
    run_for(100ms);
    EXPECT_TRUE(window.grabWindow().save(test_artifact(QStringLiteral("report_form_filled.png"))));
    auto *button = item->findChild<QQuickItem *>(QStringLiteral("send_button"));
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isEnabled());

    bool finished = false;
    QObject::connect(&p, &ReportDetailsPanel::report_finished, [&] { finished = true; });
    // The signal is invoked on the same thread and handled before the call returns, so the next
    // line can already expect the button to be off.
    QMetaObject::invokeMethod(button, "clicked");
    EXPECT_TRUE(p.report_button_disabled()) << "the button goes off at the press";
    EXPECT_FALSE(button->isEnabled());
    // Invoking the signal gets past the disabled state of the button, so this press and the direct
    // call below both test the guard inside send_report().
    QMetaObject::invokeMethod(button, "clicked");
    p.send_report();
    std::vector<QString> statuses;
    // Collects every status from here on. The 0% text is not missed, because sending_task() sets
    // it only after its wait for the connection.
    QObject::connect(&p, &ReportDetailsPanel::state_changed, [&] { statuses.push_back(p.report_status()); });
    ASSERT_TRUE(run_until([&] { return finished; }, 60s));
    run_for(50ms);
    EXPECT_TRUE(window.grabWindow().save(test_artifact(QStringLiteral("report_form_sent.png"))));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();

    EXPECT_EQ(p.case_id(), QStringLiteral("Acme-2026-03-04-05-06"));
    // The clock stands still, so the time of sending equals the time in the reference, with the
    // seconds added.
    EXPECT_EQ(p.report_status(), QStringLiteral("Report sent at 04/03/2026 05:06:07. \nReference: Acme-2026-03-04-05-06"));
    EXPECT_TRUE(p.input_feedback().isEmpty());
    EXPECT_FALSE(p.report_button_disabled());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), QStringLiteral("Sending report: 0%")), statuses.end());
    // 0% is written by sending_task() itself, while 43% can only come from the report's progress
    // signal, rounded to a whole number.
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), QStringLiteral("Sending report: 43%")), statuses.end());

    const auto tasks = top_level_tasks();
    ASSERT_EQ(tasks.size(), 1u) << "one press, one task";
    EXPECT_EQ(tasks[0]->data.value(QLatin1String("name")).toString(),
              QStringLiteral("Acme Subsea - 04 Mar 2026 - Error Report Acme-2026-03-04-05-06"));
    // The whole text is compared. Of the three line ends before the arm details, two close the
    // description and one opens the next section.
    EXPECT_EQ(tasks[0]->data.value(QLatin1String("notes")).toString(),
              QStringLiteral("Reporting details \nName: Ann Operator\nEmail: ann@acme.example\n"
                             "Description: Joint B stopped twice during the dive.\n\n\nArm details \nSerial Number: ") +
                  p.serial_number_text() + QStringLiteral(" \nConnection Type: SIMULATOR\nHalcyra Control: 3.11.20"));
    EXPECT_EQ(tracker.subtasks_of(tasks[0]->gid).size(), 3u);
}

TEST_F(ReportForm, LimitsAndFailuresAreSaidAndLeaveTheButtonOn)
{
    const QString api = QString::fromLatin1(FakeTracker::API);
    const HttpResponder::Response hang{200, "{}", "application/json", {}, 0ms, true};
    struct Case {
        const char *name;
        std::function<void(HttpResponder &)> arrange;
        const char *feedback;
        // Where only a time limit ends the wait, the event loop must turn meanwhile; a refusal may
        // come back too quickly to demand that.
        bool hangs;
    };
    // Two cases stop the connection check and two stop the creation of the task, each once by
    // silence and once by a refusal. The stage, not the kind of failure, decides which sentence
    // the operator reads.
    const std::vector<Case> cases{
        {"no answer to the check", [&](HttpResponder &h) { h.answer("GET", api + QStringLiteral("/users/me"), hang); },
         ReportDetailsPanel::NO_CONNECTION, true},
        {"a refused token", [&](HttpResponder &h) { h.answer("GET", api + QStringLiteral("/users/me"), {401, ""}); },
         ReportDetailsPanel::NO_CONNECTION, false},
        {"no answer to the task", [&](HttpResponder &h) { h.answer("POST", api + QStringLiteral("/tasks"), hang); },
         ReportDetailsPanel::LOST_CONNECTION, true},
        {"the task refused", [&](HttpResponder &h) { h.answer("POST", api + QStringLiteral("/tasks"), {500, ""}); },
         ReportDetailsPanel::LOST_CONNECTION, false},
    };
    // Both limits together come to 900 ms, far below the 5 s allowed for a case and the 30 s of a
    // single call. TearDown() restores them.
    ReportDetailsPanel::connection_check_limit = 300ms;
    ReportDetailsPanel::report_limit = 600ms;
    AsanaClient::call_timeout = 30s; // only the form's limits may end the waits
    ProductArm &arm = make(MORVIC2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own responder and tracker, so an answer arranged for one does not
        // reach the next.
        HttpResponder case_http;
        FakeTracker case_tracker(case_http);
        c.arrange(case_http);
        // Built without form(), so it runs on the real clock; no dates are compared in this test.
        panel = std::make_unique<ReportDetailsPanel>(&arm, case_tracker.maker_settings());
        fill(*panel);
        // Posted before the send: a send that held the loop until it ended would let it run only
        // once the report had finished. (Counting timer ticks would fail on a loaded machine.)
        bool finished = false;
        bool loop_turned_while_sending = false;
        QObject::connect(panel.get(), &ReportDetailsPanel::report_finished, [&] { finished = true; });
        QTimer::singleShot(0, panel.get(), [&] { loop_turned_while_sending = !finished; });
        const auto started = std::chrono::steady_clock::now();
        send_and_wait(*panel, 10s);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        if (c.hangs)
            EXPECT_TRUE(loop_turned_while_sending) << "the loop stood still while sending";
        // Only the beginning is compared, because a lost connection adds a line with the reason.
        EXPECT_TRUE(panel->input_feedback().startsWith(QString::fromLatin1(c.feedback))) << panel->input_feedback().toStdString();
        // Progress text such as "Sending report: 0%" must not remain beside the failure message.
        EXPECT_TRUE(panel->report_status().isEmpty()) << panel->report_status().toStdString();
        EXPECT_FALSE(panel->report_button_disabled());
    }
}

TEST_F(ReportForm, AFailedAttachmentIsNamedAndARemovedProductFailsTheReport)
{
    ProductArm &arm = simulated_arm();
    http.handle([](const HttpResponder::Request &r) -> std::optional<HttpResponder::Response> {
        // Only uploads of attachments fail. For other paths the handler gives no answer of its
        // own, and the task itself is still created.
        if (r.path().endsWith(QLatin1String("/attachments")))
            return HttpResponder::Response{500, R"({"errors":[{"message":"Upload failed"}]})"};
        return std::nullopt;
    });
    ReportDetailsPanel &p = form(&arm);
    fill(p);
    send_and_wait(p);
    EXPECT_TRUE(p.report_status().startsWith(QStringLiteral("Report sent at 04/03/2026 05:06:07. \nReference: Acme-2026-03-04-05-06\nNot sent: ")))
        << p.report_status().toStdString();
    // One refusal must not end the sending: the status has to name the attachment of every device
    // on the arm.
    for (Device *d : arm.device_list())
        EXPECT_NE(p.report_status().indexOf(QStringLiteral("the attachment of ") + d->name), -1) << p.report_status().toStdString();

    // The product goes away while the form is open.
    ReportDetailsPanel &q = form(&arm);
    // The second form has replaced the first, so p must not be used from here on.
    fill(q);
    for (auto &product : products)
        product->remove_self();
    products.clear();
    // The form keeps its own texts, so the fields are still complete and the press is accepted.
    // The connection check passes too, and the failure comes from sending the report, hence the
    // lost connection message.
    send_and_wait(q);
    EXPECT_TRUE(q.input_feedback().startsWith(QString::fromLatin1(ReportDetailsPanel::LOST_CONNECTION))) << q.input_feedback().toStdString();
    // The reason after the fixed sentence must name the removal, as the connection itself was not
    // at fault.
    EXPECT_NE(q.input_feedback().indexOf(QStringLiteral("removed")), -1);
}

} // namespace
