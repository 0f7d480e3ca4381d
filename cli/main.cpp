#include <cli/Commands.h>
#include <translations/Translations.h>

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ncctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NC_VERSION));
    // English under an English locale; the Chinese texts under any other.
    nc::installTranslators();
    return ncctl::run(QCoreApplication::arguments());
}
