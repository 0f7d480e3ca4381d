#pragma once

#include <widgets/Shell.h>

#include <QStringList>

#include <functional>
#include <memory>

// What a recorder's boxes showed: each one's text and title, in order. The
// hook that stands in for the box shares the state, so that a box shown after
// the recorder is gone still has somewhere to go.
template <typename State>
class BoxRecorder {
public:
    BoxRecorder() = default;
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    QStringList texts() const { return m_state->texts; }
    QStringList titles() const { return m_state->titles; }
    void clear() const
    {
        m_state->texts.clear();
        m_state->titles.clear();
    }

protected:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

struct ShownBoxes {
    QStringList texts;
    QStringList titles;
};

// Replaces the message box while it lives, recording each text and title.
class MessageRecorder : public BoxRecorder<ShownBoxes> {
public:
    MessageRecorder();
    ~MessageRecorder();

private:
    platform::MessageHook m_previous;
};

struct AskedQuestions : ShownBoxes {
    bool answer = false;
    std::function<void()> whileOpen;
};

// Replaces the confirmation box while it lives: records each question and
// gives the answer set last ("否" unless told otherwise).
class QuestionRecorder : public BoxRecorder<AskedQuestions> {
public:
    QuestionRecorder();
    ~QuestionRecorder();

    void answer(bool yes) const { m_state->answer = yes; }
    // Runs while the box would be open, before it answers.
    void whileOpen(std::function<void()> action) const { m_state->whileOpen = std::move(action); }

private:
    platform::QuestionHook m_previous;
};
