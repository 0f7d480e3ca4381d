#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>

#include <functional>

class QFont;
class QWidget;

namespace platform {

// The program title that every message box carries; each program sets its
// edition's title once at start.
void setProgramTitle(const QString& title);
QString programTitle();

// A modal message box with an OK button only and no icon, titled with the
// program title. Its text is shown as written, never as markup: messages
// carry what devices and peers sent. Tests swap the hook for a recorder.
using MessageHook = std::function<void(QWidget* parent, const QString& title, const QString& text)>;
void showMessage(QWidget* parent, const QString& text);
MessageHook setMessageHook(MessageHook hook);  // returns the previous hook; an empty hook restores the default

// A modal question with the buttons "是" and "否", no icon, titled with the
// program title, its text shown as written. "否" is the default button and the
// answer to Esc or to closing the box, so that only a deliberate "是" goes on.
// Tests swap the hook for one that answers.
using QuestionHook = std::function<bool(QWidget* parent, const QString& title, const QString& text)>;
bool askQuestion(QWidget* parent, const QString& text);  // true for "是"
QuestionHook setQuestionHook(QuestionHook hook);  // returns the previous hook; an empty hook restores the default

// A tooltip that shows text as written: Qt takes a tooltip that looks like
// markup for rich text, and a peer's text may look like anything. Line breaks
// stay line breaks, long lines wrap; an empty text stays empty (no tooltip).
QString plainToolTip(const QString& text);

// A value that a peer sent, as a message or a tooltip shows it: at most
// `longest` characters, a longer one cut with "…" at its end, and every
// control character (a line break among them) shown as a visible symbol, so
// that a forged value can neither fill the screen nor lay out the message.
QString shownValue(QStringView value, qsizetype longest);

// Hands a web address to the desktop's handler for web addresses. Its outcome
// is not reported to the user.
using OpenHook = std::function<void(const QUrl& url)>;
void openInShell(const QUrl& url);
OpenHook setOpenHook(OpenHook hook);

// The programs' font: `font` in the first installed family of those that hold
// the Chinese glyphs, that family alone. Every window is Chinese text, so no
// text then waits for a fallback font to be looked up for it (other families
// beside it would be looked up for fallbacks at once). Without any of them
// installed, `font` as it is: the usual family and its fallback.
QFont withChineseFamily(QFont font);

}  // namespace platform
