#pragma once

#include <widgets/Shell.h>

#include <QStringList>

#include <functional>
#include <memory>

// Replaces the message box while it lives, recording each text and title.
class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    QStringList texts() const { return m_state->texts; }
    QStringList titles() const { return m_state->titles; }
    void clear() const
    {
        m_state->texts.clear();
        m_state->titles.clear();
    }

private:
    struct State {
        QStringList texts;
        QStringList titles;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    platform::MessageHook m_previous;
};

// Replaces the confirmation box while it lives: records each question and
// gives the answer set last ("否" unless told otherwise).
class QuestionRecorder {
public:
    QuestionRecorder();
    ~QuestionRecorder();
    QuestionRecorder(const QuestionRecorder&) = delete;
    QuestionRecorder& operator=(const QuestionRecorder&) = delete;

    void answer(bool yes) const { m_state->answer = yes; }
    // Runs while the box would be open, before it answers.
    void whileOpen(std::function<void()> action) const { m_state->whileOpen = std::move(action); }
    QStringList texts() const { return m_state->texts; }
    QStringList titles() const { return m_state->titles; }
    void clear() const
    {
        m_state->texts.clear();
        m_state->titles.clear();
    }

private:
    struct State {
        QStringList texts;
        QStringList titles;
        bool answer = false;
        std::function<void()> whileOpen;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    platform::QuestionHook m_previous;
};
