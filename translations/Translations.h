#pragma once

#include <QLocale>

// The windows are written in Chinese and stay Chinese by default; an English
// catalogue, built from translations/*.ts into each program, takes over under
// an English locale only.
namespace nc {

// True for an English locale (LANG=en_*, or LC_ALL / LC_MESSAGES / LANGUAGE
// naming English first). "C", POSIX and every other language keep Chinese.
bool wantsEnglish(const QLocale& locale);

// Installs into the running application, replacing what an earlier call
// installed: the English catalogues that the program carries (one
// :/i18n/<catalogue>_en.qm for each of its libraries that shows texts) when
// the locale wants English, and Qt's own translation of
// its standard buttons and menus in the language that the windows speak.
// Returns true when the windows will show English.
//
// Qt's own texts: the windows keep them as they always were beside Chinese
// (KeepInChinese); a program without windows, whose help Qt lays out with
// headings of its own, has them in Chinese too (FollowLanguage).
enum class QtTexts { KeepInChinese, FollowLanguage };
bool installTranslators(const QLocale& locale = QLocale::system(), QtTexts qtTexts = QtTexts::KeepInChinese);

// While one lives, tr() gives the Chinese source texts whatever the locale:
// for output that scripts read (ncctl's JSON), which must not change with the
// language. The translators that installTranslators() put in come back after.
class SourceTexts {
public:
    SourceTexts();
    ~SourceTexts();
    SourceTexts(const SourceTexts&) = delete;
    SourceTexts& operator=(const SourceTexts&) = delete;
};

}  // namespace nc
