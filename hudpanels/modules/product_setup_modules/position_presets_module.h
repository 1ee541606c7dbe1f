#pragma once
// Names and captures the arm's four position presets. The names live on the arm's preset-name
// board (eight bytes each); a capture stores where the arm stands now in the selected slot and is
// checked by reading the slot back.
#include "hudpanels/modules/product_setup_modules/product_setup_module.h"

#include <QStringList>

#include <chrono>
#include <optional>

class PositionPresetsModule : public ProductSetupModule {
    Q_OBJECT
    // Four names, "-" for a preset without one.
    Q_PROPERTY(QStringList position_preset_names READ position_preset_names NOTIFY values_changed)
    // The selector's entries: "<index>. <name>".
    Q_PROPERTY(QStringList preset_entries READ preset_entries NOTIFY values_changed)
    Q_PROPERTY(int selected_index READ selected_index NOTIFY values_changed)
    Q_PROPERTY(QString selected_entry READ selected_entry NOTIFY values_changed)
    Q_PROPERTY(QString rename_text READ rename_text NOTIFY values_changed)
    Q_PROPERTY(QString capture_text READ capture_text NOTIFY values_changed)
    Q_PROPERTY(bool capture_enabled READ capture_enabled NOTIFY values_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/product_setup_modules/PositionPresetsModule.qml";
    static constexpr int PRESET_COUNT = 4;
    static constexpr int CAPTURE_ATTEMPTS = 3;
    // How long "Captured" or "Failed" stays on the button.
    static inline std::chrono::milliseconds capture_feedback{500};

    explicit PositionPresetsModule(QObject *parent = nullptr);

    // "-" for a name that is nothing, empty or only NUL characters.
    static QString shown_name(const std::optional<QString> &name);

    QStringList position_preset_names() const { return names_; }
    QStringList preset_entries() const;
    int selected_index() const { return selected_; }
    QString selected_entry() const;
    QString rename_text() const { return rename_text_; }
    QString capture_text() const { return capture_text_; }
    bool capture_enabled() const { return capture_enabled_; }

    // Reads the four names again, selects preset 0 and resets the rename button.
    void refresh() override;
    QCoro::Task<> read_names();
    // An entry whose first character is a digit 0..3 selects that preset; others are ignored.
    Q_INVOKABLE void choose_entry(const QString &entry);
    // The selected preset's name, then the board told to save.
    Q_INVOKABLE void rename(const QString &name);
    QCoro::Task<bool> rename_preset(QString name);
    Q_INVOKABLE void capture();
    QCoro::Task<bool> capture_preset();

signals:
    void values_changed();

protected:
    void on_product(HSProduct *product) override;

private:
    void show_names();

    QStringList names_ = QStringList(PRESET_COUNT, QStringLiteral("-"));
    int selected_ = 0;
    QString rename_text_ = QStringLiteral("Rename");
    QString capture_text_ = QStringLiteral("Capture");
    bool capture_enabled_ = true;
};
