#include <widgets/Shell.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFont>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

namespace platform {

namespace {

QString& titleStore()
{
    static QString title;
    return title;
}

void defaultMessage(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

struct Texts {
    Q_DECLARE_TR_FUNCTIONS(platform::Shell)
};

bool defaultQuestion(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* yes = box.addButton(Texts::tr("是"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(Texts::tr("否"), QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

QuestionHook& questionHook()
{
    static QuestionHook hook = defaultQuestion;
    return hook;
}

MessageHook& messageHook()
{
    static MessageHook hook = defaultMessage;
    return hook;
}

OpenHook& openHook()
{
    static OpenHook hook = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return hook;
}

}  // namespace

void setProgramTitle(const QString& title) { titleStore() = title; }
QString programTitle() { return titleStore(); }

void showMessage(QWidget* parent, const QString& text)
{
    // Copy the hook: a box that runs its own event loop may see it replaced.
    const MessageHook hook = messageHook();
    hook(parent, programTitle(), text);
}

MessageHook setMessageHook(MessageHook hook)
{
    MessageHook previous = std::move(messageHook());
    messageHook() = hook ? std::move(hook) : MessageHook(defaultMessage);
    return previous;
}

bool askQuestion(QWidget* parent, const QString& text)
{
    const QuestionHook hook = questionHook();
    return hook(parent, programTitle(), text);
}

QuestionHook setQuestionHook(QuestionHook hook)
{
    QuestionHook previous = std::move(questionHook());
    questionHook() = hook ? std::move(hook) : QuestionHook(defaultQuestion);
    return previous;
}

void openInShell(const QUrl& url)
{
    const OpenHook hook = openHook();
    hook(url);
}

OpenHook setOpenHook(OpenHook hook)
{
    OpenHook previous = std::move(openHook());
    openHook() = hook ? std::move(hook) : OpenHook([](const QUrl& url) { QDesktopServices::openUrl(url); });
    return previous;
}

QString plainToolTip(const QString& text)
{
    if (text.isEmpty())
        return {};
    // Markup that holds the text escaped, its spaces and line breaks kept; a
    // long line still wraps instead of running off the screen.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString shownValue(QStringView value, qsizetype longest)
{
    longest = std::max<qsizetype>(longest, 1);
    const bool cut = value.size() > longest;
    QStringView kept = cut ? value.first(longest - 1) : value;
    // Never half a pair of surrogates before the ellipsis.
    if (cut && !kept.isEmpty() && kept.back().isHighSurrogate())
        kept.chop(1);
    QString shown;
    shown.reserve(kept.size() + 1);
    for (const QChar c : kept) {
        const char16_t u = c.unicode();
        if (u < 0x20)
            shown += QChar(char16_t(0x2400 + u));  // the control pictures: ␀ to ␟
        else if (u == 0x7F)
            shown += QChar(char16_t(0x2421));  // ␡
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
                 || c.category() == QChar::Separator_Paragraph)
            shown += QChar(QChar::ReplacementCharacter);
        else
            shown += c;
    }
    if (cut)
        shown += QChar(u'\u2026');
    return shown;
}

QFont withChineseFamily(QFont font)
{
    const QStringList installed = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    for (const char* family : {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Source Han Sans SC", "Droid Sans Fallback"}) {
        const QString name = QString::fromLatin1(family);
        if (installed.contains(name, Qt::CaseInsensitive)) {
            font.setFamilies({name});
            break;
        }
    }
    return font;
}

}  // namespace platform
