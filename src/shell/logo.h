#pragma once

#include <QWidget>

// The logo row at the foot of every page.
class TlvLogo : public QWidget {
    Q_OBJECT
public:
    explicit TlvLogo(QWidget* parent = nullptr);
};
