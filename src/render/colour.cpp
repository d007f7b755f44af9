/*
 * Formats the value's 32 bits unsigned, so -1 gives FFFFFFFF.
 */
#include "render/colour.h"

QString HexColor6(const qint32 &value)
{
    return QString::number(quint32(value), 16).toUpper().rightJustified(6, QLatin1Char('0'));
}
