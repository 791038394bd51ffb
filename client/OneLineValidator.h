#pragma once

#include <QValidator>

// Keeps a line edit to one line: line breaks (CR LF, CR or LF: one space each) and tabs
// become spaces as text enters the box, typed, pasted or set, so what the box shows is what
// is sent. A composition still being typed is not the box's text yet and is left alone.
class OneLineValidator : public QValidator {
    Q_OBJECT
public:
    explicit OneLineValidator(QObject* parent = nullptr);

    State validate(QString& input, int& pos) const override;
};
