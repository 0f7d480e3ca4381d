#include <translations/Translations.h>

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QList>
#include <QPointer>
#include <QTranslator>

namespace nc {

namespace {

QList<QPointer<QTranslator>>& installed()
{
    static QList<QPointer<QTranslator>> translators;
    return translators;
}

bool install(const QLocale& locale, const QString& name, const QString& directory)
{
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(locale, name, QStringLiteral("_"), directory)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed().append(translator);
    return true;
}

}  // namespace

bool wantsEnglish(const QLocale& locale)
{
    // QLocale::system() already weighs LC_ALL over LC_MESSAGES over LANG, and
    // the first entry of LANGUAGE, and reports "C" for an unset or C locale.
    return locale.language() == QLocale::English;
}

bool installTranslators(const QLocale& locale, QtTexts qtTexts)
{
    if (!QCoreApplication::instance())
        return false;
    for (const QPointer<QTranslator>& translator : std::as_const(installed())) {
        if (translator) {
            QCoreApplication::removeTranslator(translator);
            delete translator.data();
        }
    }
    installed().clear();

    // The Chinese windows keep Qt's own buttons as they always were ("OK"):
    // users and their scripts know the message boxes by them.
    if (!wantsEnglish(locale)) {
        if (qtTexts == QtTexts::FollowLanguage)
            install(QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China), QStringLiteral("qtbase"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath));
        return false;
    }
    // Each library that shows texts brings its own catalogue; their contexts
    // differ, so the order of installation does not matter.
    const QString embedded = QStringLiteral(":/i18n");
    const QString suffix = QStringLiteral("_en.qm");
    bool english = false;
    for (const QString& file : QDir(embedded).entryList({u'*' + suffix}, QDir::Files, QDir::Name))
        english |= install(locale, file.chopped(suffix.size()), embedded);
    if (english)
        install(locale, QStringLiteral("qtbase"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    return english;
}

SourceTexts::SourceTexts()
{
    for (const QPointer<QTranslator>& translator : std::as_const(installed())) {
        if (translator)
            QCoreApplication::removeTranslator(translator);
    }
}

SourceTexts::~SourceTexts()
{
    // In the order of installation, so that the program's catalogue is asked
    // after the ones installed later, as before.
    for (const QPointer<QTranslator>& translator : std::as_const(installed())) {
        if (translator)
            QCoreApplication::installTranslator(translator);
    }
}

}  // namespace nc
