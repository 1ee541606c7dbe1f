#pragma once
// The factory tab's configuration generator: a modal front end to the generator's
// ConfigurationInterface. The operator picks a product line, reads a local master workbook,
// picks a product and its two versions, and generates one configuration or every combination
// into a folder of their choice.
//
// Every name that becomes a folder (line, product, versions) comes from the workbook and is joined
// part by part with QDir; a part that could leave the chosen folder is refused on the console and
// that configuration skipped, so nothing is ever written outside the folder.
//
// Each opening gets a fresh interface; closing resets everything and drops it.
#include "configurationgenerator/configurationinterface.h"
#include "filedialog/filedialog.h"
#include "hudpanels/factory_panel_kinds.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class ConfigGenerator : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text NOTIFY text_changed)
    Q_PROPERTY(QStringList product_lines READ product_lines NOTIFY lists_changed)
    Q_PROPERTY(QStringList products READ products NOTIFY lists_changed)
    Q_PROPERTY(QStringList electrical_versions READ electrical_versions NOTIFY lists_changed)
    Q_PROPERTY(QStringList mechanical_versions READ mechanical_versions NOTIFY lists_changed)
    Q_PROPERTY(QString product_line READ product_line NOTIFY selection_changed)
    Q_PROPERTY(QString product READ product NOTIFY selection_changed)
    Q_PROPERTY(QString electrical_version READ electrical_version NOTIFY selection_changed)
    Q_PROPERTY(QString mechanical_version READ mechanical_version NOTIFY selection_changed)
    Q_PROPERTY(bool open READ is_open NOTIFY open_changed)
public:
    static constexpr char NONE[] = "None";
    static constexpr char PROMPT[] = "[b]>[/b] ";
    // How often the generator's console text is carried over while open.
    static inline int transfer_interval_ms = 10;
    // The delay after the layout before the first opening.
    static inline int first_open_delay_ms = 100;

    // The dialogs; tests answer them in place of the operator.
    using FileChooser = std::function<QCoro::Task<std::optional<QString>>(filedialog::FileArgs)>;
    using FolderChooser = std::function<QCoro::Task<std::optional<QString>>(filedialog::FolderArgs)>;
    FileChooser choose_file;
    FolderChooser choose_folder;

    explicit ConfigGenerator(QObject *parent = nullptr);
    ~ConfigGenerator() override;

    QString text() const { return text_; }
    // "None" first, then what the interface offers.
    QStringList product_lines() const { return product_lines_; }
    QStringList products() const { return products_; }
    QStringList electrical_versions() const { return electrical_versions_; }
    QStringList mechanical_versions() const { return mechanical_versions_; }
    QString product_line() const { return product_line_; }
    QString product() const { return product_; }
    QString electrical_version() const { return electrical_version_; }
    QString mechanical_version() const { return mechanical_version_; }
    bool is_open() const { return interface_ != nullptr; }
    // The interface of this opening (nothing while closed).
    configurationgenerator::ConfigurationInterface *interface() const { return interface_.get(); }
    QString last_folder() const { return last_folder_; }
    bool laid_out() const { return laid_out_; }

    // The layout is built; opens after first_open_delay_ms.
    Q_INVOKABLE void on_layout();
    // A fresh interface and the console transfer.
    void open();
    // Everything back to the start, the transfer stopped and the interface dropped.
    void close();

    // The lists, refreshed from the interface.
    Q_INVOKABLE void get_product_lines();
    Q_INVOKABLE void get_products();
    Q_INVOKABLE void get_electrical_versions();
    Q_INVOKABLE void get_mechanical_versions();

    // A new line resets the interface and the other selections; the rest are only stored.
    Q_INVOKABLE void select_product_line(const QString &line);
    Q_INVOKABLE void select_product(const QString &product);
    Q_INVOKABLE void select_electrical_version(const QString &version);
    Q_INVOKABLE void select_mechanical_version(const QString &version);

    Q_INVOKABLE void get_local_file_dialog();
    Q_INVOKABLE void get_save_folder_dialog(bool all = false);
    Q_INVOKABLE void clear_console();

    // What the dialogs' answers do (nothing: cancelled).
    void local_file_chosen(const std::optional<QString> &path);
    void save_folder_chosen(const std::optional<QString> &folder, bool all);
    // The generator's pending console text, carried into the panel's.
    void transfer_console();

signals:
    void text_changed();
    void lists_changed();
    void selection_changed();
    void open_changed();

private:
    QCoro::Task<> run_file_dialog();
    QCoro::Task<> run_folder_dialog(bool all);
    void write(const QString &line);
    void reset_selections();
    QString start_folder() const;
    void generate_one(const QString &folder);
    void generate_all(const QString &folder);
    static QString start_text(bool after_close);

    std::unique_ptr<configurationgenerator::ConfigurationInterface> interface_;
    QTimer transfer_;
    QString text_;
    QStringList product_lines_{QString::fromLatin1(NONE)};
    QStringList products_{QString::fromLatin1(NONE)};
    QStringList electrical_versions_{QString::fromLatin1(NONE)};
    QStringList mechanical_versions_{QString::fromLatin1(NONE)};
    QString product_line_ = QString::fromLatin1(NONE);
    QString product_ = QString::fromLatin1(NONE);
    QString electrical_version_ = QString::fromLatin1(NONE);
    QString mechanical_version_ = QString::fromLatin1(NONE);
    QString last_folder_;
    bool laid_out_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The factory tab's wrapper: shown, it opens the generator's modal (a fresh interface at every
// opening); hidden, it dismisses it and the generator is reset.
class ConfigGeneratorPanel : public FactoryModalTool {
    Q_OBJECT
public:
    static constexpr char LAYOUT[] = "hudpanels/factory_modules/ConfigGeneratorPanel.qml";

    explicit ConfigGeneratorPanel(QObject *parent = nullptr);
    ConfigGenerator *generator() const;

protected:
    void before_open() override;
    void after_close() override;
};
