/*
 * Prints each console line with its caller's name and keeps the plain text, without that name,
 * until a reader takes it.
 */
#include "configurationgenerator/commandlineoutput.h"

#include <cstdio>

namespace configurationgenerator {

QString bare_function_name(const char *signature)
{
    QString s = QString::fromUtf8(signature);
    // The parameter list goes first, since its own spaces and "::" would mislead the two searches
    // below.
    const qsizetype paren = s.indexOf(QLatin1Char('('));
    if (paren >= 0)
        s.truncate(paren);
    const qsizetype space = s.lastIndexOf(QLatin1Char(' '));
    if (space >= 0)
        s = s.mid(space + 1);
    const qsizetype scope = s.lastIndexOf(QStringLiteral("::"));
    if (scope >= 0)
        s = s.mid(scope + 2);
    return s;
}

void CommandLineOutput::print_cmd(const QString &text, std::source_location where)
{
    const QString line = bare_function_name(where.function_name()).leftJustified(40) + text;
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    // Flushing makes the line appear at once even when output is a pipe.
    std::fflush(stdout);
    text_ += text + QStringLiteral("\n[b]>[/b] ");
}

QString CommandLineOutput::get_print_string()
{
    return std::exchange(text_, QString());
}

} // namespace configurationgenerator
