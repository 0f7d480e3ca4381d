// The fair floor of the start-up benchmark: a stock Qt Widgets program that
// puts up the same window as one of the programs, from plain Qt widgets of the
// same classes, geometry and texts, with the 12-pixel application font that
// the programs lay their windows out for. The window comes from the shape that
// startup_shape printed of the real one (see there for the format):
//
//   startup_floor SHAPE_FILE
//
// startup_floor_net is the same floor with Qt's network library loaded too
// (one socket object made, never opened), as every one of the programs has it:
// the ratio to it leaves out the libraries that networking brings along.
//
// Whatever a program spends beyond this floor is its own: its sockets, its
// icons, its start-up search, its choice of font.

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#if defined(FLOOR_WITH_NETWORK)
#include <QUdpSocket>
#endif

#include <cstdio>
#include <functional>
#include <map>
#include <memory>

namespace {

QString unescaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const QChar next = text[++i];
        out += next == u't' ? QChar(u'\t') : next == u'n' ? QChar(u'\n') : next;
    }
    return out;
}

QWidget* make(const QString& kind, QWidget* parent, const QStringList& texts)
{
    const QString text = texts.value(0);
    if (kind == u"QMainWindow")
        return new QMainWindow(parent);
    if (kind == u"QStatusBar")
        return new QStatusBar(parent);
    if (kind == u"QGroupBox")
        return new QGroupBox(text, parent);
    if (kind == u"QLabel")
        return new QLabel(text, parent);
    if (kind == u"QLineEdit")
        return new QLineEdit(text, parent);
    if (kind == u"QPushButton")
        return new QPushButton(text, parent);
    if (kind == u"QRadioButton")
        return new QRadioButton(text, parent);
    if (kind == u"QCheckBox")
        return new QCheckBox(text, parent);
    if (kind == u"QToolButton") {
        auto* button = new QToolButton(parent);
        button->setText(text);
        return button;
    }
    if (kind == u"QComboBox") {
        auto* combo = new QComboBox(parent);
        combo->addItems(texts.mid(1));
        combo->setCurrentText(text);
        return combo;
    }
    if (kind == u"QPlainTextEdit")
        return new QPlainTextEdit(text, parent);
    if (kind == u"QTextEdit")
        return new QTextEdit(text, parent);
    if (kind == u"QListWidget")
        return new QListWidget(parent);
    if (kind == u"QTreeWidget")
        return new QTreeWidget(parent);
    if (kind == u"QTableWidget")
        return new QTableWidget(parent);
    if (kind == u"QSpinBox")
        return new QSpinBox(parent);
    if (kind == u"QTabWidget")
        return new QTabWidget(parent);
    if (kind == u"QFrame")
        return new QFrame(parent);
    return new QWidget(parent);
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
#if defined(FLOOR_WITH_NETWORK)
    const QUdpSocket unopened;
#endif
    QFont font = QApplication::font();
    font.setPixelSize(12);
    QApplication::setFont(font);
    if (argc < 2) {
        std::fprintf(stderr, "startup_floor SHAPE_FILE\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "startup_floor: cannot read %s\n", argv[1]);
        return 2;
    }
    std::unique_ptr<QWidget> window;
    std::map<int, QWidget*> widgets;
    QMenu* menu = nullptr;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QStringList fields = QString::fromUtf8(raw).split(u'\t');
        if (fields[0] == u"W" && fields.size() >= 12) {
            const int id = fields[1].toInt();
            QWidget* parent = widgets.count(fields[2].toInt()) ? widgets[fields[2].toInt()] : nullptr;
            QStringList texts;
            for (qsizetype i = 11; i < fields.size(); ++i)
                texts << unescaped(fields[i]);
            const QString role = fields[10];
            QWidget* widget = make(fields[3], role == u"-" ? parent : nullptr, texts);
            auto* main = qobject_cast<QMainWindow*>(parent);
            if (main && role == u"central")
                main->setCentralWidget(widget);
            else if (main && role == u"status")
                main->setStatusBar(qobject_cast<QStatusBar*>(widget) ? static_cast<QStatusBar*>(widget)
                                                                      : main->statusBar());
            else if (auto* bar = qobject_cast<QStatusBar*>(parent))
                bar->addWidget(widget);
            else if (parent && parent->layout())
                parent->layout()->addWidget(widget);
            if (fields[9] == u"H")
                new QHBoxLayout(widget);
            else if (fields[9] == u"V")
                new QVBoxLayout(widget);
            if (!parent) {
                widget->setWindowTitle(texts.value(0));
                widget->resize(fields[6].toInt(), fields[7].toInt());
                window.reset(widget);
            } else if (role == u"-" && !qobject_cast<QStatusBar*>(parent) && !parent->layout()) {
                widget->setGeometry(fields[4].toInt(), fields[5].toInt(), fields[6].toInt(), fields[7].toInt());
            }
            if (fields[8] == u"0")
                widget->hide();
            widgets[id] = widget;
        } else if (fields[0] == u"M" && fields.size() >= 2) {
            auto* main = qobject_cast<QMainWindow*>(window.get());
            menu = nullptr;
            if (main && fields.value(2) == u"0")
                main->menuBar()->addAction(unescaped(fields[1]));
            else if (main)
                menu = main->menuBar()->addMenu(unescaped(fields[1]));
        } else if (fields[0] == u"A" && fields.size() >= 2 && menu) {
            if (fields[1] == u"-")
                menu->addSeparator();
            else
                menu->addAction(unescaped(fields[1]));
        }
    }
    if (!window) {
        std::fprintf(stderr, "startup_floor: no window in %s\n", argv[1]);
        return 2;
    }
    window->show();
    return app.exec();
}
