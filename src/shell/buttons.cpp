/*
 * Buttons that restyle themselves by swapping Qt style sheets: each class sets a sheet when built
 * and swaps it on mouse press and release. TlvPressButton keeps a normal and a pressed sheet that
 * its action, dark, light and toggle subclasses pass in. The side button adds a selected flag that
 * keeps the pressed look after the mouse is released. The toggle button rebuilds its caption and
 * sheet from its checked state whenever that state changes. The simple button is flat and
 * transparent and never changes style.
 */
#include "shell/buttons.h"

#include <QMouseEvent>

namespace {
const QString SIDE_NORMAL = QStringLiteral(
    "QPushButton { color: white; border: 1px solid black; border-radius: 5px; padding: 5px;"
    " margin: 0px; text-align: left; }");
const QString SIDE_PRESSED = QStringLiteral(
    "QPushButton { color: white; background-color: rgb(45, 45, 45); border: 1px solid rgb(45, "
    "45, 45); border-radius: 5px; padding: 5px; text-align: left; }");
const QString PRESSED = QStringLiteral(
    "QPushButton { color: white; background-color: rgb(90, 90, 90); border-radius: 10px;"
    " padding: 10px; }");
const QString LIGHT = QStringLiteral(
    "QPushButton { color: white; background-color: rgb(45, 45, 45); border-radius: 10px;"
    " padding: 10px; }");
const QString DARK = QStringLiteral(
    "QPushButton { color: white; background-color: rgb(0, 0, 0); border-radius: 10px;"
    " padding: 10px; }");
const QString TOGGLE_ON = QStringLiteral(" (ON)");
const QString TOGGLE_OFF = QStringLiteral(" (OFF)");
} // namespace

// The parent argument is not passed on, so the button stays without a parent until a layout places
// it. The title gets two leading spaces.
TlvSideButton::TlvSideButton(const QString& title, QWidget*)
    : QPushButton(QStringLiteral("  ") + title) {
    setIconSize(QSize(24, 24));
    setStyleSheet(SIDE_NORMAL);
}

void TlvSideButton::select() {
    _selected = true;
    setStyleSheet(SIDE_PRESSED);
}

void TlvSideButton::unselect() {
    _selected = false;
    setStyleSheet(SIDE_NORMAL);
}

void TlvSideButton::mousePressEvent(QMouseEvent* e) {
    setStyleSheet(SIDE_PRESSED);
    QPushButton::mousePressEvent(e);
}

// A selected button keeps the pressed sheet that mousePressEvent set; only an unselected one goes
// back to the normal sheet.
void TlvSideButton::mouseReleaseEvent(QMouseEvent* e) {
    if (!_selected)
        setStyleSheet(SIDE_NORMAL);
    QPushButton::mouseReleaseEvent(e);
}

TlvPressButton::TlvPressButton(const QString& title, QString normal, QString pressed)
    : QPushButton(title), _normal(std::move(normal)), _pressed(std::move(pressed)) {
    setStyleSheet(_normal);
}

void TlvPressButton::mousePressEvent(QMouseEvent* e) {
    setStyleSheet(_pressed);
    QPushButton::mousePressEvent(e);
}

void TlvPressButton::mouseReleaseEvent(QMouseEvent* e) {
    setStyleSheet(_normal);
    QPushButton::mouseReleaseEvent(e);
}

// Action and light buttons get the same pair of sheets; the dark button differs only in its black
// normal background.
TlvActionButton::TlvActionButton(const QString& t, QWidget*) : TlvPressButton(t, LIGHT, PRESSED) {}
TlvDarkButton::TlvDarkButton(const QString& t, QWidget*) : TlvPressButton(t, DARK, PRESSED) {}
TlvLightButton::TlvLightButton(const QString& t, QWidget*) : TlvPressButton(t, LIGHT, PRESSED) {}

// The button starts unchecked, so its caption begins with the " (OFF)" suffix; _title keeps the
// bare title so refresh can rebuild the caption.
TlvToggleButton::TlvToggleButton(const QString& title, QWidget*)
    : TlvPressButton(title + TOGGLE_OFF, LIGHT, PRESSED), _title(title) {
    setCheckable(true);
    // toggled fires before clicked, so handlers on the click see the new caption and state.
    connect(this, &QPushButton::toggled, this, [this] { refresh(); });
}

// Caption and sheet both come from isChecked alone, so calling this again changes nothing.
// Example: title "Loop" while checked gives "Loop (ON)" with the pressed sheet.
void TlvToggleButton::refresh() {
    setText(_title + (isChecked() ? TOGGLE_ON : TOGGLE_OFF));
    setStyleSheet(isChecked() ? _pressed : _normal);
}

// QPushButton's handler is called directly, which skips TlvPressButton's reset to the normal
// sheet; refresh then picks the sheet from the new checked state.
void TlvToggleButton::mouseReleaseEvent(QMouseEvent* e) {
    QPushButton::mouseReleaseEvent(e);
    refresh();
}

// This button has no press or release handling, so its look never changes.
TlvSimpleButton::TlvSimpleButton(const QString& title, QWidget*) : QPushButton(title) {
    setFlat(true);
    setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background-color: transparent; text-align: left; "
        "border: none; }"));
}
