#pragma once

#include "Shell.h"

#include <QStringList>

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
