#pragma once
// What the hand-controller cards share: the learn button (ControlButton), one row of a mapping
// (MappingLayout), the mapping editor with its twelve rows (EditMappingLayout) and the gain editor
// (ExpandedControllerSetup). Every edit goes to the live controller at once, so it acts on the arms
// straight away; only saving a mapping writes it to the controller's file.
//
// Learning: while a learn task runs the controller is disabled (its mappings send their stops and
// nothing leaves them), the next released input is bound, and the controller is enabled again. A
// cancelled or abandoned learn (the card closed, the row gone) enables the controller again too.
#include "HC_Core/async_tools.h"
#include "controllers/controller_base.h"
#include "hudpanels/modules/panel_base/operator_panel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <array>
#include <functional>

class ControlButton : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool learning READ learning NOTIFY learning_changed)
    Q_PROPERTY(QString text READ text NOTIFY text_changed)
public:
    using Setter = std::function<void(Input *)>;
    using Getter = std::function<Input *()>;

    ControlButton(HCController *controller, Getter get, Setter set, QObject *parent = nullptr);
    // An unfinished learn ends here: the controller is enabled again.
    ~ControlButton() override;

    bool learning() const { return learning_; }
    // The bound input's name, or nothing.
    QString text() const;

    // Starts a learn task (a running one is cancelled first).
    Q_INVOKABLE void learn();
    // Ends a running learn: the controller is enabled, nothing is bound.
    Q_INVOKABLE void cancel();
    // Cancels learning and unbinds the input.
    Q_INVOKABLE void clear();
    // The bound input changed elsewhere.
    void refresh() { emit text_changed(); }

signals:
    void learning_changed();
    void text_changed();
    // An input was bound by learning or unbound by clear().
    void bound();

private:
    QCoro::Task<> run_learn(hc::CancellationToken token);
    void finish();

    QPointer<HCController> controller_;
    Getter get_;
    Setter set_;
    bool learning_ = false;
    hc::CancellationToken token_;
};

class MappingLayout : public QObject {
    Q_OBJECT
    Q_PROPERTY(int index READ index CONSTANT)
    Q_PROPERTY(bool has_mapping READ has_mapping NOTIFY changed)
    Q_PROPERTY(QString demand_type READ demand_type NOTIFY changed)
    Q_PROPERTY(QStringList demand_types READ demand_types CONSTANT)
    Q_PROPERTY(QString product_name READ product_name NOTIFY changed)
    Q_PROPERTY(QStringList product_names READ product_names NOTIFY changed)
    Q_PROPERTY(QString axis READ axis NOTIFY changed)
    Q_PROPERTY(QStringList axis_values READ axis_values NOTIFY changed)
    Q_PROPERTY(QString sign_1_text READ sign_1_text NOTIFY changed)
    Q_PROPERTY(QString sign_2_text READ sign_2_text NOTIFY changed)
    Q_PROPERTY(QObject *learner_1 READ learner_1 CONSTANT)
    Q_PROPERTY(QObject *learner_2 READ learner_2 CONSTANT)
public:
    static const QStringList FACTORY_DEMAND_TYPES;
    static const QStringList OPERATOR_DEMAND_TYPES;
    // "+" for 1, "-" for -1, "&" for 0.
    static QString sign_text(double sign);
    // The next sign of a sign button.
    static double next_sign(double sign, double other_sign, bool both_spacemouse_buttons);

    MappingLayout(HCController *controller, int index, QObject *parent = nullptr);
    ~MappingLayout() override;

    int index() const { return index_; }
    // Row `index` of this mapping (or none).
    void set_mapping(ControllerMapping *mapping);
    InputMapping *input_mapping() const { return input_mapping_; }
    bool has_mapping() const { return input_mapping_ != nullptr; }

    QString demand_type() const;
    QStringList demand_types() const { return demand_types_; }
    QString product_name() const;
    QStringList product_names() const;
    QString axis() const;
    QStringList axis_values() const;
    QString sign_1_text() const;
    QString sign_2_text() const;
    QObject *learner_1() const { return learners_[0]; }
    QObject *learner_2() const { return learners_[1]; }
    ControlButton *learner(int slot) const { return learners_.at(size_t(slot)); }

    Q_INVOKABLE void set_demand_type(const QString &type);
    Q_INVOKABLE void set_product(const QString &name);
    Q_INVOKABLE void set_axis(const QString &axis);
    // slot 1 or 2.
    Q_INVOKABLE void cycle_sign(int slot);

signals:
    void changed();

private:
    // A change of the mapping: its saved flag goes.
    void edited();

    QPointer<HCController> controller_;
    int index_;
    QStringList demand_types_;
    QPointer<InputMapping> input_mapping_;
    QMetaObject::Connection follow_;
    std::array<ControlButton *, 2> learners_{};
};

class EditMappingLayout : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList mapping_names READ mapping_names NOTIFY mappings_changed)
    Q_PROPERTY(QString shown_name READ shown_name NOTIFY shown_changed)
    Q_PROPERTY(bool delete_enabled READ delete_enabled NOTIFY shown_changed)
    Q_PROPERTY(bool unsaved READ unsaved NOTIFY shown_changed)
    Q_PROPERTY(QString name_text READ name_text NOTIFY name_changed)
    Q_PROPERTY(QString save_text READ save_text NOTIFY name_changed)
    Q_PROPERTY(bool save_enabled READ save_enabled NOTIFY name_changed)
    Q_PROPERTY(QList<QObject *> rows READ row_objects CONSTANT)
public:
    explicit EditMappingLayout(HCController *controller, QObject *parent = nullptr);

    QStringList mapping_names() const;
    QString shown_name() const;
    bool delete_enabled() const;
    bool unsaved() const;
    QString name_text() const { return name_text_; }
    QString save_text() const { return save_text_; }
    bool save_enabled() const { return save_enabled_; }
    QList<QObject *> row_objects() const;
    MappingLayout *row(int k) const { return rows_.at(size_t(k)); }

    Q_INVOKABLE void choose_mapping(const QString &name);
    // Every edit of the name field.
    Q_INVOKABLE void edit_name(const QString &text);
    Q_INVOKABLE void save();
    Q_INVOKABLE void delete_mapping();

    // The name field's proposal for a mapping: "custom…" in place of a default's "default…".
    static QString proposed_name(const QString &name, bool is_default);

signals:
    void mappings_changed();
    void shown_changed();
    void name_changed();

private:
    void follow_edit_mapping();

    QPointer<HCController> controller_;
    std::array<MappingLayout *, ControllerMapping::INPUT_MAPPING_COUNT> rows_{};
    QPointer<ControllerMapping> shown_;
    QMetaObject::Connection saved_link_, name_link_;
    QString name_text_;
    QString save_text_ = QStringLiteral("Save");
    bool save_enabled_ = false;
};

class ExpandedControllerSetup : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList velocity_gains READ velocity_gains NOTIFY gains_changed)
    Q_PROPERTY(QVariantList km_translate_gains READ km_translate_gains NOTIFY gains_changed)
    Q_PROPERTY(QVariantList km_rotate_gains READ km_rotate_gains NOTIFY gains_changed)
    Q_PROPERTY(QObject *edit_mapping READ edit_mapping_object CONSTANT)
public:
    using Gains = controller_base::Gains;
    // What the rows show until the controller's values arrive.
    static constexpr Gains SHOWN_DEFAULTS{10, 1.0, 1, 100};

    explicit ExpandedControllerSetup(HCController *controller, QObject *parent = nullptr);

    HCController *controller() const { return controller_; }
    QVariantList velocity_gains() const { return shown(0); }
    QVariantList km_translate_gains() const { return shown(1); }
    QVariantList km_rotate_gains() const { return shown(2); }
    EditMappingLayout *edit_mapping() const { return edit_; }
    QObject *edit_mapping_object() const { return edit_; }

    // Element 0..3 from the typed text: finite numbers only, clamped to 0..100; the deadband and
    // the scale are stored as value / 100, the exponent clamped again to 0.5..5. False when the
    // text was refused.
    Q_INVOKABLE bool apply_vel_gain(int element, const QString &text) { return apply(0, element, text); }
    Q_INVOKABLE bool apply_trans_gain(int element, const QString &text) { return apply(1, element, text); }
    Q_INVOKABLE bool apply_rot_gain(int element, const QString &text) { return apply(2, element, text); }

    // A stored gain list as the row shows it.
    static Gains shown_gains(const Gains &stored);

signals:
    void gains_changed();

protected:
    QPointer<HCController> controller_;

private:
    bool apply(int which, int element, const QString &text);
    QVariantList shown(int which) const;
    EditMappingLayout *edit_;
};

class ExpandedSpacemouseSetup : public ExpandedControllerSetup {
    Q_OBJECT
public:
    using ExpandedControllerSetup::ExpandedControllerSetup;
};

// The card of a hand controller in the controllers menu: the controller it edits, and its expanded
// part, made on the first expansion and kept. Leaving the screen writes the controller's file.
// The menu makes its cards before the station makes its controllers: a card takes the front end
// that exists when it is made, else the one that exists (or is made) when it is first shown.
class HandControllerCard : public OperatorPanel {
    Q_OBJECT
    Q_PROPERTY(bool expanded READ expanded WRITE set_expanded NOTIFY expanded_changed)
    Q_PROPERTY(QObject *expanded_part READ expanded_part_object NOTIFY expanded_changed)
    Q_PROPERTY(bool has_controller READ has_controller NOTIFY controller_changed)
public:
    // find(make): the front end, made when `make` and none exists yet.
    using Finder = std::function<HCController *(bool make)>;
    HandControllerCard(Finder find, QObject *parent = nullptr);
    ~HandControllerCard() override;

    HCController *controller() const { return controller_; }
    bool has_controller() const { return controller_ != nullptr; }
    // Binds the front end when none is bound yet (making one when none exists).
    HCController *bind_controller();
    bool expanded() const { return expanded_; }
    void set_expanded(bool on);
    // The expanded part while expanded, else nothing.
    ExpandedControllerSetup *expanded_part() const { return expanded_ ? part_ : nullptr; }
    QObject *expanded_part_object() const { return expanded_part(); }
    // Made on first use, then kept.
    ExpandedControllerSetup *part();

signals:
    void expanded_changed();
    void controller_changed();

protected:
    void on_shown() override;
    void on_hidden() override;
    virtual ExpandedControllerSetup *make_part() = 0;

private:
    Finder find_;
    QPointer<HCController> controller_;
    bool expanded_ = false;
    ExpandedControllerSetup *part_ = nullptr;
};
