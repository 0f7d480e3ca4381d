// Which language the programs speak: English under an English locale only,
// Chinese under every other ("C" and an unset locale included), as the locale
// environment decides it; the catalogues a program carries go in then, with
// Qt's own for its standard buttons, and come out again for texts that
// scripts read. The windows' tests check only that their English shows once
// it is installed.

#include <translations/Translations.h>

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// A text of the catalogue that this test carries (translations/platform_en.ts).
QString yes()
{
    return QCoreApplication::translate("platform::Shell", "是");
}

bool haveQtTranslation(const QString& name)
{
    return QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + u'/' + name);
}

}  // namespace

class TestTranslations : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { nc::installTranslators(QLocale::c()); }

    void englishOnlyForEnglish_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("english");
        QTest::newRow("en_US") << "en_US" << true;
        QTest::newRow("en_GB") << "en_GB" << true;
        QTest::newRow("en_AU") << "en_AU" << true;
        QTest::newRow("C") << "C" << false;
        QTest::newRow("zh_CN") << "zh_CN" << false;
        QTest::newRow("zh_TW") << "zh_TW" << false;
        QTest::newRow("de_DE") << "de_DE" << false;
        QTest::newRow("ja_JP") << "ja_JP" << false;
    }

    void englishOnlyForEnglish()
    {
        QFETCH(QString, locale);
        QFETCH(bool, english);
        QCOMPARE(nc::wantsEnglish(QLocale(locale)), english);
        QCOMPARE(nc::installTranslators(QLocale(locale)), english);
        QCOMPARE(yes(), english ? u"Yes"_s : u"是"_s);
    }

    // A second call replaces what the first installed.
    void installingAgainReplaces()
    {
        QVERIFY(nc::installTranslators(QLocale(u"en_US"_s)));
        QVERIFY(nc::installTranslators(QLocale(u"en_GB"_s)));
        QCOMPARE(yes(), u"Yes"_s);
        QVERIFY(!nc::installTranslators(QLocale(u"zh_CN"_s)));
        QCOMPARE(yes(), u"是"_s);
    }

    void sourceTextsWhileOneLives()
    {
        QVERIFY(nc::installTranslators(QLocale(u"en_US"_s)));
        {
            const nc::SourceTexts source;
            QCOMPARE(yes(), u"是"_s);
        }
        QCOMPARE(yes(), u"Yes"_s);
    }

    void qtButtonsFollowTheLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("followLanguage");  // nc::QtTexts::FollowLanguage, as the command line asks
        QTest::addColumn<QString>("qtCatalogue");
        QTest::addColumn<QString>("cancel");   // a standard button
        QTest::addColumn<QString>("options");  // the heading of Qt's --help
        QTest::newRow("en_US") << "en_US" << false << "qtbase_en.qm" << "Cancel" << "Options:";
        // Under any other locale Qt's buttons stay as they have always been.
        QTest::newRow("C") << "C" << false << "qtbase_zh_CN.qm" << "Cancel" << "Options:";
        QTest::newRow("zh_CN") << "zh_CN" << false << "qtbase_zh_CN.qm" << "Cancel" << "Options:";
        QTest::newRow("de_DE") << "de_DE" << false << "qtbase_de.qm" << "Cancel" << "Options:";
        // A program without windows has Qt's texts in the language it speaks.
        QTest::newRow("following, en_US") << "en_US" << true << "qtbase_en.qm" << "Cancel" << "Options:";
        QTest::newRow("following, en_GB") << "en_GB" << true << "qtbase_en.qm" << "Cancel" << "Options:";
        QTest::newRow("following, C") << "C" << true << "qtbase_zh_CN.qm" << "取消" << "选项：";
        QTest::newRow("following, zh_CN") << "zh_CN" << true << "qtbase_zh_CN.qm" << "取消" << "选项：";
        QTest::newRow("following, de_DE") << "de_DE" << true << "qtbase_zh_CN.qm" << "取消" << "选项：";
    }

    void qtButtonsFollowTheLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(bool, followLanguage);
        QFETCH(QString, qtCatalogue);
        QFETCH(QString, cancel);
        QFETCH(QString, options);
        if (!haveQtTranslation(qtCatalogue))
            QSKIP("Qt's translations are not installed (qt6-translations-l10n)");
        nc::installTranslators(QLocale(locale), followLanguage ? nc::QtTexts::FollowLanguage : nc::QtTexts::KeepInChinese);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), cancel);
        QCOMPARE(QCoreApplication::translate("QCommandLineParser", "Options:"), options);
    }

    // Run by CTest once for each locale environment, with the language it
    // must give (nc_add_language_tests).
    void systemLocale()
    {
        const QString expected = qEnvironmentVariable("NC_EXPECT_LANGUAGE");
        if (expected.isEmpty())
            QSKIP("run by CTest with NC_EXPECT_LANGUAGE and a locale environment");
        const bool english = expected == u"en";
        QCOMPARE(nc::wantsEnglish(QLocale::system()), english);
        QCOMPARE(nc::installTranslators(), english);
        QCOMPARE(yes(), english ? u"Yes"_s : u"是"_s);
    }
};

QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
