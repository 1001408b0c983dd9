#pragma once
// The utility object: paths, stock dialogs (asked through TlvDialogs), the network probe and
// URL opening.

#include <QString>

class QProgressDialog;
class QWidget;

class Tlv {
public:
    static QString resource(const QString& relative);
    static QString home_resource(const QString& relative);
    static QString icon(const QString& file_name);
    static QString settings();
    static QString logdir();
    static QString logfile();
    // Style-sheet rules that draw check boxes visibly on the black windows: the style's own
    // box takes the window's colour there, so an unticked box showed nothing at all.
    static QString check_box_style();

    // Modal "Info" box with one OK button.
    static void dialog(const QString& message);
    // Modal "Error" box with the critical icon and one OK button.
    static void error_dialog(const QString& message);
    // Modal "Info" box with OK and Cancel; true when OK was pressed.
    static bool ok_dialog(const QString& message);
    // A window-modal progress dialog (0..100, "Cancel"); the caller owns it.
    static QProgressDialog* progress(const QString& message, QWidget* parent = nullptr);
    // True when a TCP connection opens within the time-out.
    static bool check_internet(const QString& host = QString(), int port = 53,
                               double timeout_seconds = 3.0);
    // Hands a URL or path to the system opener without waiting.
    static void url(const QString& target);
};
