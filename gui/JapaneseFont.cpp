#include "JapaneseFont.h"

#include <QStringList>

namespace {
constexpr int PixelSize = 12;
// IPAGothic's digits and signs are all half an em; slightly condensed they leave the stamp
// "2026/12/15 19:29:46" about 100 pixels wide.
constexpr int StampStretch = 88;
} // namespace

QFont japaneseUiFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"),
                      QStringLiteral("VL PGothic"), QStringLiteral("TakaoPGothic"),
                      QStringLiteral("Noto Sans CJK JP")});
    font.setPixelSize(PixelSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QFont timeStampFont()
{
    QFont font = japaneseUiFont();
    font.setFamilies(QStringList{QStringLiteral("IPAGothic")} + font.families());
    font.setStretch(StampStretch);
    return font;
}
