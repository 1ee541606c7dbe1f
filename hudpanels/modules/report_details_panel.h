#pragma once
// The error report form of a product: the operator's name, company, e-mail and comments, the
// arm's serial number (read from its base board) and connection type. Send checks the tracker
// connection (at most `connection_check_limit`) and then sends the product report (at most
// `report_limit`), showing its progress; the outcome, or what failed, is said in the form.
//
// The send button goes off at the press, so a second press never makes a second task. The form
// holds its product by QPointer: a product removed meanwhile fails the report, never the form.
#include "asana_manager/maker_settings.h"
#include "hudpanels/modules/asana_report.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

class ProductArm;

class ReportDetailsPanel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name_text READ name_text WRITE set_name_text NOTIFY fields_changed)
    Q_PROPERTY(QString company_text READ company_text WRITE set_company_text NOTIFY fields_changed)
    Q_PROPERTY(QString email_text READ email_text WRITE set_email_text NOTIFY fields_changed)
    Q_PROPERTY(QString comments_text READ comments_text WRITE set_comments_text NOTIFY fields_changed)
    Q_PROPERTY(QString serial_number_text READ serial_number_text WRITE set_serial_number_text NOTIFY fields_changed)
    Q_PROPERTY(QString connection_type_text READ connection_type_text NOTIFY fields_changed)
    Q_PROPERTY(QString input_feedback READ input_feedback NOTIFY state_changed)
    Q_PROPERTY(QString report_status READ report_status NOTIFY state_changed)
    Q_PROPERTY(bool report_button_disabled READ report_button_disabled NOTIFY state_changed)
    Q_PROPERTY(bool sending READ sending NOTIFY state_changed)
    Q_PROPERTY(QString case_id READ case_id NOTIFY state_changed)
    Q_PROPERTY(QString product_text READ product_text CONSTANT)
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/ReportDetailsPanel.qml";
    static constexpr char FILL_ALL[] = "* Please fill in all fields";
    static constexpr char NO_CONNECTION[] = "Report failed. No connection to server, please try again.";
    static constexpr char LOST_CONNECTION[] = "Report failed. Lost connection to server, please try again.";
    // Tests shorten them.
    static inline std::chrono::milliseconds connection_check_limit{5000};
    static inline std::chrono::milliseconds report_limit{400000};

    explicit ReportDetailsPanel(ProductArm *product, MakerSettings settings = MakerSettings::load(),
                                QObject *parent = nullptr);
    ~ReportDetailsPanel() override;

    QString name_text() const { return name_text_; }
    QString company_text() const { return company_text_; }
    QString email_text() const { return email_text_; }
    QString comments_text() const { return comments_text_; }
    QString serial_number_text() const { return serial_number_text_; }
    QString connection_type_text() const { return connection_type_text_; }
    QString input_feedback() const { return input_feedback_; }
    QString report_status() const { return report_status_; }
    bool report_button_disabled() const { return report_button_disabled_; }
    bool sending() const { return sending_; }
    QString case_id() const { return case_id_; }
    QString product_text() const { return product_text_; }

    void set_name_text(const QString &text);
    void set_company_text(const QString &text);
    void set_email_text(const QString &text);
    void set_comments_text(const QString &text);
    void set_serial_number_text(const QString &text);

    // The local time of case ids and status lines (tests fix it).
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

    // The send button on only when every field is filled in.
    Q_INVOKABLE void check_inputs();
    // Starts sending when the fields are complete and nothing is being sent.
    Q_INVOKABLE void send_report();

    // The task name and description a send at `now` makes.
    QString task_name(const QDateTime &now) const;
    QString task_description() const;
    // The report being sent, or null.
    AsanaReport *report() const { return report_.get(); }

signals:
    void fields_changed();
    void state_changed();
    // Every send ends with this, whatever its outcome.
    void report_finished();

private:
    QCoro::Task<> read_serial_number();
    QCoro::Task<> sending_task();
    void set_state(const QString &feedback, const QString &status, bool button_disabled);
    void set_text(QString &field, const QString &text);
    void end_send();

    QPointer<ProductArm> product_;
    MakerSettings settings_;
    QString name_text_;
    QString company_text_;
    QString email_text_;
    QString comments_text_;
    QString serial_number_text_;
    QString connection_type_text_;
    QString input_feedback_ = QString::fromLatin1(FILL_ALL);
    QString report_status_;
    bool report_button_disabled_ = true;
    bool sending_ = false;
    QString case_id_;
    QString product_text_;
    std::unique_ptr<AsanaReport> report_;
    QTimer limit_;
};

namespace hudpanels_modules {
// The form is made with its product as the one argument.
void register_report_details_panel();
} // namespace hudpanels_modules
