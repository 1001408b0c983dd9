/*
 * Builds the logo row: the logo icon stretched to a fixed 200 by 52 pixel label, with stretch to
 * its right.
 */
#include "shell/logo.h"

#include "shell/tlv.h"
#include "tilo/constants.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>

TlvLogo::TlvLogo(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel;
    label->setFixedSize(200, 52);
    label->setPixmap(QPixmap(Tlv::icon(tlv::MRV_LOGO))
                         .scaled(200, 52, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    row->addWidget(label);
    row->addStretch();
}
