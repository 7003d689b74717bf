#include "serial/line_settings.h"

QString formatLineSettings(const LineSettings &settings)
{
    return QStringLiteral("%1,N,8,1").arg(settings.baudRate);
}
