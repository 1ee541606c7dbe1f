/*
 * Turns an operator's typed fields into a tracker report, using two coroutines that nobody awaits.
 * The constructor starts the first, which looks up the serial number; send_report() starts the
 * second, which checks the connection, sends the report and writes the result into the form. Both
 * may resume after the panel is gone, so they test a QPointer to it after waiting. sending_ ties
 * the rest together: while it is set, check_inputs() leaves the texts alone and further presses
 * return at once. One timer limits both network waits by cancelling the report.
 */
#include "hudpanels/modules/report_details_panel.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/enums/enum_table.h"
#include "constants.h"
#include "hc_logging.h"
#include "hudpanels/panel_registry.h"
#include "products/devices/base_devices.h"
#include "products/product_morvic.h"
#include "products/product_velto.h"

#include <QLocale>
#include <QPointer>

#include <cmath>

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.modules.report_details_panel");
    return logger;
}

// The board's serial number codes as text: padding and anything unprintable left out.
QString ascii_text(const IntValues &codes)
{
    QString text;
    for (int c : codes)
        if (c >= 32 && c < 127)
            text += QChar(c);
    // A space has code 32 and passes the range test, so space padding is cut here, while spaces
    // inside the number stay.
    return text.trimmed();
}

} // namespace

ReportDetailsPanel::ReportDetailsPanel(ProductArm *product, MakerSettings settings, QObject *parent)
    : QObject(parent), product_(product), settings_(std::move(settings))
{
    // Running out of time does not resume the waiting coroutine directly: it cancels the report,
    // and sending_task() recognises this by cancelled() once its wait ends.
    limit_.setSingleShot(true);
    connect(&limit_, &QTimer::timeout, this, [this] {
        if (report_)
            report_->cancel();
    });
    if (product_) {
        // These texts are taken once, so they stay readable after the product is removed.
        product_text_ = product_->name.get().value_or(QString()) + QStringLiteral(" (") + product_->display_string() +
                        u')';
        if (const CommConnection *c = product_->connection()) {
            const auto name = enum_name(c->type());
            connection_type_text_ = name ? QString::fromLatin1(name->data(), qsizetype(name->size())) : QString();
        }
    }
    // The coroutine runs inside the constructor up to its first wait, so a serial number the board
    // object already holds is in the form when the constructor returns.
    read_serial_number();
}

ReportDetailsPanel::~ReportDetailsPanel()
{
    if (report_)
        report_->cancel();
}

QCoro::Task<> ReportDetailsPanel::read_serial_number()
{
    const QPointer<ReportDetailsPanel> self(this);
    if (!product_)
        co_return;
    // The two arm families keep the number differently: one as a floating-point value, the other
    // as a list of character codes.
    if (auto *velto = dynamic_cast<ProductVeltoArm *>(product_.data())) {
        const QPointer<Device> base(&velto->hv_base());
        std::optional<double> serial = base->serial_number.get();
        if (!serial)
            serial = co_await base->get_serial_number();
        // The panel is tested first because the field belongs to it. llround() has no usable
        // result for NaN or infinity, and a number typed during the wait must not be overwritten.
        // 120045.0 becomes "120045".
        if (self && serial && std::isfinite(*serial) && serial_number_text_.isEmpty()) {
            set_text(serial_number_text_, QString::number(qint64(std::llround(*serial))));
            check_inputs();
        }
    } else if (auto *morvic = dynamic_cast<ProductMorvicArm *>(product_.data())) {
        const QPointer<BaseCommsDevice> base(dynamic_cast<BaseCommsDevice *>(&morvic->hm_base_708()));
        if (!base)
            co_return;
        std::optional<IntValues> codes = base->serial_number_ascii.get();
        if (!codes)
            codes = co_await base->get_serial_num_ascii();
        if (self && codes && serial_number_text_.isEmpty()) {
            set_text(serial_number_text_, ascii_text(*codes));
            check_inputs();
        }
    }
}

void ReportDetailsPanel::set_text(QString &field, const QString &text)
{
    // Equal text emits nothing, so a binding that writes the same value back ends here. The button
    // is not touched: callers run check_inputs() for that.
    if (field == text)
        return;
    field = text;
    emit fields_changed();
}

void ReportDetailsPanel::set_name_text(const QString &text)
{
    set_text(name_text_, text);
}

void ReportDetailsPanel::set_company_text(const QString &text)
{
    set_text(company_text_, text);
}

void ReportDetailsPanel::set_email_text(const QString &text)
{
    set_text(email_text_, text);
}

void ReportDetailsPanel::set_comments_text(const QString &text)
{
    set_text(comments_text_, text);
}

void ReportDetailsPanel::set_serial_number_text(const QString &text)
{
    set_text(serial_number_text_, text);
}

void ReportDetailsPanel::set_state(const QString &feedback, const QString &status, bool button_disabled)
{
    // sending_ and case_id_ are not compared here, so code that changes those emits state_changed
    // itself.
    if (feedback == input_feedback_ && status == report_status_ && button_disabled == report_button_disabled_)
        return;
    input_feedback_ = feedback;
    report_status_ = status;
    report_button_disabled_ = button_disabled;
    emit state_changed();
}

void ReportDetailsPanel::check_inputs()
{
    // While a report is on its way its own texts and the button's state stand.
    if (sending_)
        return;
    // Trimming serves this test only: two spaces count as empty, but the text is sent as typed.
    const bool complete = !name_text_.trimmed().isEmpty() && !company_text_.trimmed().isEmpty() &&
                          !email_text_.trimmed().isEmpty() && !serial_number_text_.trimmed().isEmpty() &&
                          !comments_text_.trimmed().isEmpty();
    set_state(complete ? QString() : QString::fromLatin1(FILL_ALL), report_status_, !complete);
}

void ReportDetailsPanel::send_report()
{
    if (sending_)
        return;
    // The setters do not refresh the button, so its state may be older than the texts.
    check_inputs();
    if (report_button_disabled_)
        return;
    // Set before the coroutine starts, so a second call made during its first wait returns at the
    // top.
    sending_ = true;
    set_state(input_feedback_, report_status_, true);
    emit state_changed();
    sending_task();
}

QString ReportDetailsPanel::task_name(const QDateTime &now) const
{
    // The C locale keeps month names English on every machine. case_id_ must be set before this is
    // called.
    const QLocale c(QLocale::C);
    return company_text_ + QStringLiteral(" - ") + c.toString(now, QStringLiteral("dd MMM yyyy")) +
           QStringLiteral(" - Error Report ") + case_id_;
}

QString ReportDetailsPanel::task_description() const
{
    return QStringLiteral("Reporting details \nName: ") + name_text_ + QStringLiteral("\nEmail: ") + email_text_ +
           QStringLiteral("\nDescription: ") + comments_text_ + QStringLiteral("\n\n") +
           QStringLiteral("\nArm details \nSerial Number: ") + serial_number_text_ +
           QStringLiteral(" \nConnection Type: ") + connection_type_text_ + QStringLiteral("\nHalcyra Control: ") +
           QString::fromLatin1(constants::VERSION_NUMBER);
}

void ReportDetailsPanel::end_send()
{
    limit_.stop();
    // The flag falls before either signal, so their handlers already read sending() as false.
    sending_ = false;
    emit state_changed();
    emit report_finished();
}

QCoro::Task<> ReportDetailsPanel::sending_task()
{
    const QPointer<ReportDetailsPanel> self(this);
    const QDateTime now = clock();
    const QLocale c(QLocale::C);
    // "Acme Subsea" on 4 March 2026 at 05:06 gives "Acme-2026-03-04-05-06". The same moment goes
    // into the task name, so the two dates agree.
    case_id_ = company_text_.left(4) + c.toString(now, QStringLiteral("-yyyy-MM-dd-HH-mm"));
    report_ = std::make_unique<AsanaReport>(product_.data(), task_name(now), task_description(),
                                            QStringLiteral("diagnostics"), FieldInputs{}, std::nullopt, settings_);
    AsanaReport *report = report_.get();
    connect(report, &AsanaReport::progress_changed, this, [this, report] {
        // The comparison shuts out a replaced report, and sending_ keeps late progress from
        // overwriting the final status.
        if (sending_ && report == report_.get())
            set_state(input_feedback_, QStringLiteral("Sending report: %1%").arg(qRound(report->progress())), true);
    });
    emit state_changed();

    limit_.start(connection_check_limit);
    const bool connected = co_await report->asana_connection();
    // The panel owns the report, so once it is gone the raw pointer must not be used either.
    if (!self)
        co_return;
    limit_.stop();
    // A connection that succeeds after the time ran out still counts as failed.
    if (!connected || report->cancelled()) {
        log()->warn("Report: no connection to the tracker: {}",
                    report->cancelled() ? std::string("no answer within the time allowed") : report->last_error().toStdString());
        set_state(QString::fromLatin1(NO_CONNECTION), QString(), false);
        end_send();
        co_return;
    }

    set_state(QString(), QStringLiteral("Sending report: 0%"), true);
    limit_.start(report_limit);
    const AsanaReport::Outcome outcome = co_await report->send_product_report_to_asana();
    if (!self)
        co_return;
    limit_.stop();
    if (!outcome.sent || report->cancelled()) {
        // A bare "cancelled" tells the operator nothing, so the limit is named instead: 400000 ms
        // reads as "400 s".
        const QString why = report->cancelled() && outcome.error == QLatin1String("cancelled")
                                ? QStringLiteral("the report took longer than %1 s").arg(double(report_limit.count()) / 1000.0)
                                : outcome.error;
        log()->warn("Report failed: {}", why.toStdString());
        set_state(QString::fromLatin1(LOST_CONNECTION) + u'\n' + why, QString(), false);
        end_send();
        co_return;
    }
    const QDateTime sent = clock();
    QString status = QStringLiteral("Report sent at ") + c.toString(sent, QStringLiteral("dd/MM/yyyy HH:mm:ss")) +
                     QStringLiteral(". \nReference: ") + case_id_;
    // Parts that failed do not make the report a failure; they are listed under the reference.
    if (!outcome.problems.isEmpty())
        status += QStringLiteral("\nNot sent: ") + outcome.problems.join(QLatin1String(", "));
    set_state(QString(), status, false);
    end_send();
}

namespace hudpanels_modules {

void register_report_details_panel()
{
    panel_registry::register_panel(QStringLiteral("ReportDetailsPanel"), QString::fromLatin1(ReportDetailsPanel::LAYOUT),
                                   [](const QVariantList &args) -> QObject * {
                                       auto *product = args.isEmpty() ? nullptr
                                                                      : qobject_cast<ProductArm *>(args.at(0).value<QObject *>());
                                       // A missing argument and an object that is no arm both end
                                       // here as null, so no form is made.
                                       if (!product)
                                           return nullptr;
                                       return new ReportDetailsPanel(product);
                                   });
}

} // namespace hudpanels_modules
