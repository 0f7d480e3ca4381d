// The shape of a program's main window, for the fair floor of the start-up
// benchmark: builds the real window once, shown, walks its tree of widgets and
// prints every widget that the window's own code made, with the stock Qt class
// it is (or derives from), its geometry, whether it was hidden, its text, and
// the menus. startup_floor rebuilds the same window from plain Qt widgets.
//
// One line per widget or menu entry, fields separated by tabs, texts escaped
// (\\ \t \n):
//   W <id> <parent id, -1 for the window> <class> <x> <y> <w> <h> <shown 0/1>
//     <layout: - H V> <role: - central status> <text> [<item texts>...]
//   M <title> <1 menu, 0 an action of the bar itself>
//   A <text>           an entry of the last menu; "-" a separator
//
// The configuration tool searches as its window opens: run this only inside a
// network namespace of its own (bench_startup does, under scripts/netns-run).

#include <widgets/Shell.h>

#if defined(SHAPE_OF_TIDEWELL)
#include <ui/frmMain.h>
#else
#include <ui/FrmMain.h>
#endif

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextStream>

#include <cstdio>

namespace {

// The stock classes the floor can make, most derived first where one derives
// from another.
constexpr const char* kStockClasses[] = {
    "QMainWindow", "QDialog", "QStatusBar", "QMenuBar", "QGroupBox", "QLabel", "QLineEdit", "QPushButton",
    "QRadioButton", "QCheckBox", "QToolButton", "QComboBox", "QPlainTextEdit", "QTextEdit", "QListWidget",
    "QTreeWidget", "QTableWidget", "QSpinBox", "QTabWidget", "QFrame", "QWidget",
};

QString stockClass(const QObject* object)
{
    for (const QMetaObject* meta = object->metaObject(); meta; meta = meta->superClass()) {
        for (const char* name : kStockClasses)
            if (qstrcmp(meta->className(), name) == 0)
                return QString::fromLatin1(name);
    }
    return QStringLiteral("QWidget");
}

// Widgets that make their own children: the floor's stock widget makes them too.
bool makesOwnChildren(const QWidget* widget)
{
    return qobject_cast<const QAbstractScrollArea*>(widget) || qobject_cast<const QComboBox*>(widget)
           || qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QTabWidget*>(widget)
           || qobject_cast<const QMenuBar*>(widget) || qobject_cast<const QMenu*>(widget)
           || qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractButton*>(widget);
}

QString escaped(QString text)
{
    text.replace(u'\\', QStringLiteral("\\\\"));
    text.replace(u'\t', QStringLiteral("\\t"));
    text.replace(u'\n', QStringLiteral("\\n"));
    return text;
}

QStringList textsOf(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return {label->text()};
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget))
        return {edit->text()};
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return {button->text()};
    if (const auto* box = qobject_cast<const QGroupBox*>(widget))
        return {box->title()};
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(widget))
        return {text->toPlainText()};
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        QStringList texts{combo->currentText()};
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        return texts;
    }
    if (widget->isWindow())
        return {widget->windowTitle()};
    return {QString()};
}

class Walker {
public:
    explicit Walker(QTextStream& out) : m_out(out) {}

    void walk(QWidget* widget, int parent, const QString& role)
    {
        if (widget->objectName().startsWith(QLatin1String("qt_")))
            return;  // Qt's own parts of a widget
        const int id = m_next++;
        const QRect g = widget->geometry();
        QChar layout = u'-';
        if (const auto* box = qobject_cast<const QBoxLayout*>(widget->layout()))
            layout = box->direction() == QBoxLayout::LeftToRight || box->direction() == QBoxLayout::RightToLeft ? u'H'
                                                                                                                : u'V';
        QStringList fields{QStringLiteral("W"), QString::number(id), QString::number(parent), stockClass(widget),
                           QString::number(g.x()), QString::number(g.y()), QString::number(g.width()),
                           QString::number(g.height()), widget->isHidden() ? QStringLiteral("0") : QStringLiteral("1"),
                           QString(layout), role.isEmpty() ? QStringLiteral("-") : role};
        for (const QString& text : textsOf(widget))
            fields << escaped(text);
        m_out << fields.join(u'\t') << '\n';
        if (makesOwnChildren(widget) && parent >= 0)
            return;
        auto* window = qobject_cast<QMainWindow*>(widget);
        for (QObject* child : widget->children()) {
            auto* w = qobject_cast<QWidget*>(child);
            if (!w || w->isWindow())
                continue;
            if (window && w == window->menuWidget())
                continue;  // the menus below
            QString childRole;
            if (window && w == window->centralWidget())
                childRole = QStringLiteral("central");
            else if (window && w == window->statusBar())
                childRole = QStringLiteral("status");
            walk(w, id, childRole);
        }
    }

    void menus(QMainWindow* window)
    {
        if (!window->menuWidget())
            return;
        for (const QAction* action : window->menuBar()->actions()) {
            m_out << "M\t" << escaped(action->text()) << '\t' << (action->menu() ? '1' : '0') << '\n';
            if (const QMenu* menu = action->menu())
                for (const QAction* entry : menu->actions())
                    m_out << "A\t" << (entry->isSeparator() ? QStringLiteral("-") : escaped(entry->text())) << '\n';
        }
    }

private:
    QTextStream& m_out;
    int m_next = 0;
};

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    platform::setMessageHook([](QWidget*, const QString&, const QString&) {});
#if defined(SHAPE_OF_TIDEWELL)
    tidewell::frmMain window;
#else
    FrmMain window;
#endif
    window.show();
    QCoreApplication::processEvents();
    QTextStream out(stdout);
    out.setEncoding(QStringConverter::Utf8);
    Walker walker(out);
    walker.walk(&window, -1, QString());
    if (auto* main = qobject_cast<QMainWindow*>(&window))
        walker.menus(main);
    out.flush();
    return 0;
}
