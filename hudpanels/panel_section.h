#pragma once
// An area of the main screen that holds panels in order (the control section along the bottom,
// the side section on the right). Parts insert their panel at an index and take it out again; the
// main screen's layout file draws the entries in order. An operator panel put here is shown, and
// hidden when it leaves; a panel whose controller goes away leaves by itself.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class PanelSectionEntry : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *controller READ controller CONSTANT)
    Q_PROPERTY(QString layout READ layout CONSTANT)
public:
    PanelSectionEntry(QObject *controller, QString layout, QObject *parent)
        : QObject(parent), controller_(controller), layout_(std::move(layout))
    {
    }
    QObject *controller() const { return controller_.data(); }
    QString layout() const { return layout_; }

private:
    QPointer<QObject> controller_;
    QString layout_;
};

class PanelSection : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<QObject *> entries READ entry_objects NOTIFY entries_changed)
public:
    explicit PanelSection(QString name, QObject *parent = nullptr);

    QString name() const { return name_; }
    // At `index` (clamped; -1 is the end). A panel already here only moves.
    void insert(int index, QObject *controller, const QString &layout);
    void remove(QObject *controller);
    bool contains(const QObject *controller) const;
    int index_of(const QObject *controller) const;
    QList<QObject *> panels() const;
    QList<QObject *> entry_objects() const;

signals:
    void entries_changed();

private:
    void set_shown(QObject *controller, bool shown);

    QString name_;
    QList<PanelSectionEntry *> entries_;
};
