#pragma once
// The tool (end-effector) offset of a kinematics arm and its four stored offsets, kept by the arm's
// first joint. The offset is shown in millimetres and as roll, pitch and yaw in degrees; applied
// texts that are not all finite numbers are never written and the texts show the arm's offset
// again. A stored offset equal to the shown one names the preset selector; the load and save
// buttons flash when the chosen preset and the offset differ. The edit switch shows the tool
// marker's gizmo and takes the control panel out of its frame-driving modes, whose gizmos would
// compete for the same drag; it ends with the module's product or when the module is hidden.
#include "hudpanels/modules/product_setup_modules/product_setup_module.h"

#include <QStringList>

#include <array>
#include <optional>
#include <vector>

class EndEffector;
class ToolVisualisationManager;

class EndeffectorOffsetModule : public ProductSetupModule {
    Q_OBJECT
    // x, y, z (mm), roll, pitch, yaw (degrees), no decimals; "-" until the offset was read.
    Q_PROPERTY(QStringList offset_texts READ offset_texts NOTIFY values_changed)
    Q_PROPERTY(QString x_pos_str READ x_pos_str NOTIFY values_changed)
    Q_PROPERTY(QString y_pos_str READ y_pos_str NOTIFY values_changed)
    Q_PROPERTY(QString z_pos_str READ z_pos_str NOTIFY values_changed)
    Q_PROPERTY(QString r_rot_str READ r_rot_str NOTIFY values_changed)
    Q_PROPERTY(QString p_rot_str READ p_rot_str NOTIFY values_changed)
    Q_PROPERTY(QString y_rot_str READ y_rot_str NOTIFY values_changed)
    Q_PROPERTY(QStringList preset_names READ preset_names CONSTANT)
    // The selected preset's name, or "-".
    Q_PROPERTY(QString selector_text READ selector_text NOTIFY values_changed)
    Q_PROPERTY(int selected_preset READ selected_preset NOTIFY values_changed)
    Q_PROPERTY(bool load_flashing READ load_flashing NOTIFY values_changed)
    Q_PROPERTY(bool save_flashing READ save_flashing NOTIFY values_changed)
    Q_PROPERTY(bool edit READ edit WRITE set_edit NOTIFY values_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/product_setup_modules/EndeffectorOffsetModule.qml";
    static constexpr int PRESET_COUNT = 4;
    // A stored offset names the selector when every element is this close to the offset's.
    static constexpr double PRESET_TOLERANCE = 0.001;

    explicit EndeffectorOffsetModule(QObject *parent = nullptr);
    ~EndeffectorOffsetModule() override;

    QStringList offset_texts() const { return texts_; }
    QString x_pos_str() const { return texts_.at(0); }
    QString y_pos_str() const { return texts_.at(1); }
    QString z_pos_str() const { return texts_.at(2); }
    QString r_rot_str() const { return texts_.at(3); }
    QString p_rot_str() const { return texts_.at(4); }
    QString y_rot_str() const { return texts_.at(5); }
    static QStringList preset_names();
    QString selector_text() const;
    // -1: none.
    int selected_preset() const { return selected_.value_or(-1); }
    bool load_flashing() const { return load_flashing_; }
    bool save_flashing() const { return save_flashing_; }
    bool edit() const;
    void set_edit(bool on);

    // Refreshes the tool marker, which reads the offset again.
    void refresh() override;
    // A preset's name selects it; any other text selects none.
    Q_INVOKABLE void choose_preset(const QString &name);
    // The selector's list is opened: with nothing selected, the stored offset equal to the
    // offset is selected.
    Q_INVOKABLE void refresh_preset_list();
    // x, y, z, roll, pitch, yaw as texts: written and saved when all six are finite numbers,
    // otherwise nothing is written and the texts show the arm's offset again.
    Q_INVOKABLE void apply(const QStringList &texts);
    QCoro::Task<bool> apply_texts(QStringList texts);
    // The selected preset becomes the offset (load) or takes the offset (capture).
    Q_INVOKABLE void load_preset();
    Q_INVOKABLE void capture_preset();
    QCoro::Task<bool> go_to_preset();
    QCoro::Task<bool> capture_offset();

signals:
    void values_changed();

protected:
    void on_product(HSProduct *product) override;
    void on_hidden() override;

private:
    EndEffector *end_effector() const;
    ToolVisualisationManager *tool_marker() const;
    void show_offset();
    void select(std::optional<int> index);
    QCoro::Task<bool> send_preset_command(int packet_id, bool reread_preset);

    QStringList texts_ = QStringList(6, QStringLiteral("-"));
    std::optional<int> selected_;
    bool load_flashing_ = false;
    bool save_flashing_ = false;
    QPointer<ToolVisualisationManager> editing_;
};
