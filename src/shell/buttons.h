#pragma once
// The button family used by every page and dialog.

#include <QPushButton>

class TlvSideButton : public QPushButton {
    Q_OBJECT
public:
    explicit TlvSideButton(const QString& title, QWidget* parent = nullptr);
    void select();
    void unselect();
    bool is_selected() const { return _selected; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    bool _selected = false;
};

// Action, dark and light buttons share one behaviour: pressed style while the mouse is down.
class TlvPressButton : public QPushButton {
    Q_OBJECT
public:
    TlvPressButton(const QString& title, QString normal, QString pressed);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    QString _normal;
    QString _pressed;
};

class TlvActionButton : public TlvPressButton {
    Q_OBJECT
public:
    explicit TlvActionButton(const QString& title, QWidget* parent = nullptr);
};

class TlvDarkButton : public TlvPressButton {
    Q_OBJECT
public:
    explicit TlvDarkButton(const QString& title, QWidget* parent = nullptr);
};

class TlvLightButton : public TlvPressButton {
    Q_OBJECT
public:
    explicit TlvLightButton(const QString& title, QWidget* parent = nullptr);
};

// Checkable; every click flips the state once. On stays in the pressed (lighter) style.
class TlvToggleButton : public TlvPressButton {
    Q_OBJECT
public:
    explicit TlvToggleButton(const QString& title, QWidget* parent = nullptr);
    QString title() const { return _title; }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void refresh();
    QString _title;
};

class TlvSimpleButton : public QPushButton {
    Q_OBJECT
public:
    explicit TlvSimpleButton(const QString& title, QWidget* parent = nullptr);
};
