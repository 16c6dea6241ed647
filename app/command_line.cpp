/*
 * Decides from the argument list whether the main window starts hidden.
 */
#include "app/command_line.h"

bool startsHidden(const QStringList& arguments) {
    return arguments.size() > 1 && arguments.at(1).compare(QLatin1String("min"), Qt::CaseInsensitive) == 0;
}
