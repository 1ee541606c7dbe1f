#pragma once
// The generator's console: every line goes to standard output, tagged with the function that
// wrote it, and is kept for the factory panel, which polls and empties it.
#include <QString>

#include <source_location>

namespace configurationgenerator {

class CommandLineOutput {
public:
    // Writes `text` to standard output after the calling function's name (padded to 40), and
    // appends it to the kept text followed by a line end and the console prompt.
    void print_cmd(const QString &text, std::source_location where = std::source_location::current());
    // The text kept since the last call; the text is emptied.
    QString get_print_string();
    // The kept text without emptying it.
    const QString &peek() const { return text_; }

private:
    QString text_;
};

// "void ns::Class::name(int) const" -> "name".
QString bare_function_name(const char *signature);

} // namespace configurationgenerator
