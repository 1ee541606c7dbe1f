#pragma once
// Hardware errors as the operator and the factory see them. Every board of every product reports
// its faults as the 32 flags of HARDWARE_STATUS; a watcher per product hears them from the
// product's creation to its removal (following its boards to new ids), the standard display shows
// the latest one with its help text, the factory display counts every flag per board, and each
// reported flag is one line of this run's CSV error log in the settings folder.
#include "HC_Core/enums/hardware_status.h"
#include "HC_Core/enums/packet_value.h"
#include "hudpanels/modules/panel_base/product_bound_controller.h"

#include <QColor>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QStringList>
#include <QVariantList>

#include <chrono>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class GlobalSettings;
class HSProduct;
class HelpLayoutPanel;

// The help table as the displays read it: (title, paragraph, flag) per flag, in bit order.
struct ErrorHelpText {
    struct Entry {
        QString title;
        QString paragraph;
        HardwareStatus flag;
    };
    static const std::vector<Entry> &entries();
    // The entry of that flag (every flag has one).
    static const Entry &of(HardwareStatus flag);
};

// One log per run: created at the first error, named by its local time, header flushed and synced
// at once, then one line per reported flag. Product names and other texts are CSV-quoted and kept
// from being read as formulas. A write that fails is logged once and the displays go on.
class ErrorLog {
public:
    static constexpr char HEADER[] = "Date(d/m/y),Time(h:m:s),Product_Name,Serial_Number,Axis_Name,Error,Position,Velocity,Current";
    static constexpr char FOLDER[] = "error_log_files";

    explicit ErrorLog(std::optional<std::filesystem::path> folder);
    ~ErrorLog();

    // Local time of names and lines (tests fix it).
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

    // "errorlog_14-12-2026_20-09-14.csv" for that time.
    static QString file_name(const QDateTime &time);
    // One line, line end included.
    static QByteArray line(const QDateTime &time, const QString &product_name, const QString &serial,
                           const QString &axis, const QString &error, const QString &position,
                           const QString &velocity, const QString &current);

    // Opens the file on the first call. False when the line could not be written.
    bool write(const QString &product_name, const QString &serial, const QString &axis, const QString &error,
               const QString &position, const QString &velocity, const QString &current);
    // Flushes and syncs an open file.
    void flush();
    std::optional<std::filesystem::path> path() const;
    std::optional<std::filesystem::path> folder() const { return folder_; }
    bool failed() const { return failed_; }

private:
    bool open();
    void fail(const QString &why);

    std::optional<std::filesystem::path> folder_;
    std::unique_ptr<QFile> file_;
    bool failed_ = false;
    bool dirty_ = false;
};

// The latest reported error, for operators.
class ErrorStandardDisplay : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString error_title READ error_title NOTIFY changed)
    Q_PROPERTY(QString error_device_text READ error_device_text NOTIFY changed)
    Q_PROPERTY(QString error_details_text READ error_details_text NOTIFY changed)
public:
    using QObject::QObject;
    QString error_title() const { return error_title_; }
    QString error_device_text() const { return error_device_text_; }
    QString error_details_text() const { return error_details_text_; }
    void show(const QString &title, const QString &device_text, const QString &details);

signals:
    void changed();

private:
    QString error_title_;
    QString error_device_text_;
    QString error_details_text_;
};

// One counter cell of a factory error line.
class ErrorFactoryDeviceDisplay : public QObject {
    Q_OBJECT
    Q_PROPERTY(int device_id READ device_id CONSTANT)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QColor colour READ colour NOTIFY changed)
public:
    static constexpr int MAX_COUNT = 99;
    ErrorFactoryDeviceDisplay(int device_id, QColor set_colour, QColor unset_colour, QObject *parent);
    int device_id() const { return device_id_; }
    int count() const { return count_; }
    QString text() const { return QString::number(count_); }
    QColor colour() const { return count_ > 0 ? set_colour_ : unset_colour_; }
    void raise();

signals:
    void changed();

private:
    int device_id_;
    QColor set_colour_;
    QColor unset_colour_;
    int count_ = 0;
};

// One flag's line in a product block: its name and a counter per active board.
class ErrorFactoryLine : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QList<QObject *> cells READ cell_objects CONSTANT)
public:
    ErrorFactoryLine(HardwareStatus flag, const std::vector<int> &device_ids, const std::vector<QColor> &colours,
                     QObject *parent);
    HardwareStatus flag() const { return flag_; }
    QString name() const { return name_; }
    QList<QObject *> cell_objects() const;
    ErrorFactoryDeviceDisplay *cell(int device_id) const;

private:
    HardwareStatus flag_;
    QString name_;
    std::vector<ErrorFactoryDeviceDisplay *> cells_;
};

// A product's block in the factory grid: a header cell per active board and a line per flag seen.
class ErrorFactoryProduct : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString product_name READ product_name CONSTANT)
    Q_PROPERTY(QStringList header_names READ header_names CONSTANT)
    Q_PROPERTY(QVariantList header_colours READ header_colours CONSTANT)
    Q_PROPERTY(QList<QObject *> lines READ line_objects NOTIFY lines_changed)
public:
    ErrorFactoryProduct(HSProduct *product, QObject *parent);
    HSProduct *product() const;
    QString product_name() const { return product_name_; }
    QStringList header_names() const { return header_names_; }
    QVariantList header_colours() const;
    QList<QObject *> line_objects() const;
    ErrorFactoryLine *line(HardwareStatus flag);
    // Raises the board's counter of that flag (the line is made when missing).
    void count(HardwareStatus flag, int device_id);
    Q_INVOKABLE void close_product_error();

signals:
    void lines_changed();
    void close_requested(ErrorFactoryProduct *block);

private:
    QPointer<HSProduct> product_;
    QString product_name_;
    std::vector<int> device_ids_;
    QStringList header_names_;
    std::vector<QColor> colours_;
    std::vector<ErrorFactoryLine *> lines_;
};

class ErrorFactoryDisplay : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<QObject *> products READ product_objects NOTIFY products_changed)
public:
    using QObject::QObject;
    QList<QObject *> product_objects() const;
    ErrorFactoryProduct *block(const HSProduct *product) const;
    void report(HSProduct *product, int device_id, HardwareStatus flag);
    void remove_block(ErrorFactoryProduct *block);
    void clear();
    // Drops the blocks of products that no longer exist.
    void drop_gone_products();
    // Told when the last block was closed.
    std::function<void()> on_empty;

signals:
    void products_changed();

private:
    std::vector<ErrorFactoryProduct *> blocks_;
};

class ErrorHelpDisplay;

// Watches one product: every board's HARDWARE_STATUS, from the product's creation until its
// removal. The registrations sit on the product, which moves them with its boards' ids.
class ErrorProductObject {
public:
    ErrorProductObject(ErrorHelpDisplay &display, HSProduct *product);
    ~ErrorProductObject();
    HSProduct *product() const { return bound_.product(); }
    // The handler of one HARDWARE_STATUS packet of a board of the product.
    void status_handler(int device_id, const PacketValue &data);
    std::size_t registration_count() const { return bound_.registration_count(); }

private:
    ErrorHelpDisplay &display_;
    ProductBoundController bound_;
    bool long_word_logged_ = false;
};

class ErrorHelpDisplay : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool factory_mode READ factory_mode NOTIFY factory_mode_changed)
    Q_PROPERTY(QObject *standard_display READ standard_display CONSTANT)
    Q_PROPERTY(QObject *factory_display READ factory_display CONSTANT)
    Q_PROPERTY(bool shown READ shown NOTIFY shown_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/help_panels/ErrorHelpDisplay.qml";
    static inline std::chrono::milliseconds flush_interval{500};
    static inline std::chrono::milliseconds refresh_delay{3000};
    // The last display built.
    static ErrorHelpDisplay *instance;

    // `help_panel` may be null (tests): nothing is then added to a panel.
    explicit ErrorHelpDisplay(HelpLayoutPanel *help_panel, QObject *parent = nullptr);
    ~ErrorHelpDisplay() override;

    bool factory_mode() const { return factory_mode_; }
    ErrorStandardDisplay *standard_display() const { return standard_; }
    ErrorFactoryDisplay *factory_display() const { return factory_; }
    bool shown() const { return shown_; }
    ErrorLog &log() { return log_; }

    void refresh();
    void set_all_active_product_callbacks();
    void set_factory_mode();
    void load_error_panel();
    void hide_error_panel();
    void remove_all();
    void save_data_to_log_file(HSProduct *product, int device_id, const QString &flag_name);
    std::size_t watcher_count() const { return watchers_.size(); }
    const ErrorProductObject *watcher(const HSProduct *product) const;

    // Per reported flag (from a watcher).
    void report(HSProduct *product, int device_id, HardwareStatus flag, int flag_number);

signals:
    void factory_mode_changed();
    void shown_changed();
    // A flag was reported (after the displays took it).
    void error_reported();

private:
    void standard_report(HSProduct *product, int device_id, HardwareStatus flag, int flag_number);
    void add_watcher(HSProduct *product);
    void drop_watcher(HSProduct *product);

    QPointer<HelpLayoutPanel> help_panel_;
    ErrorStandardDisplay *standard_;
    ErrorFactoryDisplay *factory_;
    bool factory_mode_ = false;
    bool shown_ = false;
    std::vector<std::unique_ptr<ErrorProductObject>> watchers_;
    ErrorLog log_;
    QTimer flush_timer_;
    hc::CallbackToken created_token_ = 0;
    hc::CallbackToken removed_token_ = 0;
};
