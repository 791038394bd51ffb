#include "JapaneseFont.h"

#include <QStringList>

QFont JapaneseUiFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"),
                      QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans CJK JP"),
                      QStringLiteral("VL PGothic"), QStringLiteral("TakaoPGothic")});
    font.setPixelSize(12);
    font.setStyleHint(QFont::SansSerif);
    return font;
}
