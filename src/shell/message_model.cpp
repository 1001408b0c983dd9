/*
 * Shows the stored texts for the display and tooltip roles, and appends whole batches with one
 * insert notification per batch.
 */
#include "shell/message_model.h"

QVariant TlvMessageModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return _rows[static_cast<size_t>(index.row())];
    return {};
}

void TlvMessageModel::append(const QStringList& texts) {
    if (texts.isEmpty())
        return;
    const int first = rowCount();
    // Example: with 3 rows, appending 2 texts announces rows 3 to 4.
    beginInsertRows({}, first, first + static_cast<int>(texts.size()) - 1);
    _rows.insert(_rows.end(), texts.begin(), texts.end());
    endInsertRows();
}
