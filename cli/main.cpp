#include <cli/Commands.h>

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ncctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NC_VERSION));
    return ncctl::run(QCoreApplication::arguments());
}
