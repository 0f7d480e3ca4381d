#include <cli/Commands.h>
#include <translations/Translations.h>

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ncctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NC_VERSION));
    // English under an English locale; the Chinese texts under any other,
    // with Qt's own (the headings of --help, the parser's errors) in Chinese
    // too, so that one help does not speak two languages.
    nc::installTranslators(QLocale::system(), nc::QtTexts::FollowLanguage);
    return ncctl::run(QCoreApplication::arguments());
}
