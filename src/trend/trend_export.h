#pragma once

#include "acquisition/channel_labels.h"
#include "trend/trend_ring.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

class QWidget;

enum class ExportFormat { Csv, Png, Svg };

// The filters of the export's file dialog, in the order of ExportFormat.
[[nodiscard]] QStringList exportFilters();

struct ExportTarget {
    QString path;
    ExportFormat format = ExportFormat::Csv;
};

// Where and how to export what the dialog returned: the format a known extension of the file
// names (.csv, .png, .svg, in any case), or else the chosen filter's, whose extension is then
// added to the name.
[[nodiscard]] ExportTarget exportTarget(const QString &chosenPath, const QString &chosenFilter);

// The name "Esporta…" proposes for what the station `station` showed up to `at`:
// andamento-STATION-AAAAMMGG-HHMM (local time), with the extension of `format`. The station is
// written as its id (stationId), so that no name makes a folder or a character a file system
// refuses.
[[nodiscard]] QString exportFileName(const QString &station, const QDateTime &at,
                                     ExportFormat format);

// `name` with the extension of the filter `chosenFilter` in place of one of ours (.csv, .png,
// .svg) or of none; a name with another extension, which the operator wrote, stays as it is.
[[nodiscard]] QString withFilterExtension(const QString &name, const QString &chosenFilter);

// The record's header and the rows of the frames in [from, to] (milliseconds, UTC), each as the
// record writes it, line ends included, and after the record's fields the eight readings on
// their labels' scales: headed "Temperatura forno (°C)" (the name alone where the unit is
// empty), the values as scaledReadingRounded() gives them, written with their label's
// decimals and "." as decimal point, quoted as the record quotes. The file is replaced whole
// or not at all. Returns why it could not be written, in Italian, or an empty text.
[[nodiscard]] QString exportCsv(const TrendRing &ring, qint64 from, qint64 to, const QString &path,
                                const ChannelLabels &labels);

// `widget` drawn as it shows, at its size, as a PNG picture or an SVG drawing.
[[nodiscard]] QString exportPicture(QWidget &widget, ExportFormat format, const QString &path);
