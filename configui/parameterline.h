#pragma once
// One field of a packet row in the configuration editor: the value last received from the board
// and the text the operator typed, and whether they agree (colour and state).
#include <QColor>
#include <QObject>
#include <QString>

#include <optional>

class ParameterLine : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString comment READ comment CONSTANT)
    Q_PROPERTY(QString format READ format CONSTANT)
    Q_PROPERTY(QString rx_text READ rx_text NOTIFY changed)
    Q_PROPERTY(QString tx_text READ tx_text WRITE set_tx_text NOTIFY changed)
    Q_PROPERTY(QColor color READ color NOTIFY changed)
    Q_PROPERTY(QString state READ state NOTIFY changed)
    // A typed text the last send refused (not a finite number).
    Q_PROPERTY(bool marked READ marked NOTIFY changed)

public:
    static constexpr const char *NONE_TEXT = "None";

    // `format`: "float", "int" or empty (a packet without data).
    ParameterLine(QString name, QString format, QString comment, QObject *parent = nullptr);

    const QString &name() const { return name_; }
    const QString &comment() const { return comment_; }
    const QString &format() const { return format_; }
    bool is_float() const { return format_ == QLatin1String("float"); }

    const std::optional<double> &rx_value() const { return rx_value_; }
    void set_rx_value(std::optional<double> value);
    QString rx_text() const;
    const QString &tx_text() const { return tx_text_; }
    void set_tx_text(const QString &text);
    // The typed text as a finite number; nothing for "None", empty or anything else.
    std::optional<double> tx_value() const;
    bool tx_is_none() const;

    QColor color() const;
    QString state() const;
    bool marked() const { return marked_; }
    void set_marked(bool on);

    // Whether received texts are cut to the precision typed (the editor's switch, shared).
    static bool sigfig_enabled;

signals:
    void changed();

private:
    QString name_;
    QString format_;
    QString comment_;
    std::optional<double> rx_value_;
    QString tx_text_ = QString::fromLatin1(NONE_TEXT);
    bool marked_ = false;
};

namespace configui {

// A value as the editor writes it: real numbers below 1 in magnitude (not 0) with 15 decimals,
// trailing zeros removed; other real numbers in the shortest form that reads back exactly, ".0"
// for whole numbers; integers as whole numbers.
QString value_text(double value, bool is_float);

// The received text cut to the precision of the typed text (significant figures).
QString sigfig_text(const QString &received, const QString &typed);

enum class Agreement { None, Equal, Unequal };
struct Comparison {
    QColor color;
    Agreement state;
};
// Colour and state of a field from its received value and typed text.
Comparison compare_field(const std::optional<double> &received, const QString &received_text, const QString &typed,
                         bool is_float);

// Whether both read as 32-bit floats and differ.
bool float32_differ(double received, double typed);

} // namespace configui
