#include <support/MessageRecorder.h>

MessageRecorder::MessageRecorder()
{
    // The hook shares the state, so that a box shown after the recorder is
    // gone still has somewhere to go.
    m_previous = platform::setMessageHook([state = m_state](QWidget*, const QString& title, const QString& text) {
        state->titles.append(title);
        state->texts.append(text);
    });
}

MessageRecorder::~MessageRecorder()
{
    platform::setMessageHook(std::move(m_previous));
}

QuestionRecorder::QuestionRecorder()
{
    m_previous = platform::setQuestionHook([state = m_state](QWidget*, const QString& title, const QString& text) {
        state->titles.append(title);
        state->texts.append(text);
        if (const std::function<void()> action = state->whileOpen)
            action();
        return state->answer;
    });
}

QuestionRecorder::~QuestionRecorder()
{
    platform::setQuestionHook(std::move(m_previous));
}
