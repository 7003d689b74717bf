/*
 * Writes the trend to disk as a CSV table or a picture, and works out the name and format the file
 * gets. The `formats` table ties each format to its extension and dialog filter, and the naming
 * functions search it by one or the other. Both exports pass a lambda to writeWhole(), which owns
 * the QSaveFile: the lambda fills it and returns false on failure, and writeWhole() commits or
 * gives up. An empty text returned means success.
 */
#include "trend/trend_export.h"

#include "outlets/mqtt_settings.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QWidget>

#include <algorithm>

namespace {

struct Format {
    ExportFormat format;
    const char *extension;
    const char *filter;
};

// Each ExportFormat needs its row here, since exportFileName() dereferences what it finds. The
// filter texts are keys too: the dialog's choice is compared with them whole.
const std::array<Format, 3> formats{{
    {ExportFormat::Csv, "csv", "Dati CSV (*.csv)"},
    {ExportFormat::Png, "png", "Immagine PNG (*.png)"},
    {ExportFormat::Svg, "svg", "Disegno SVG (*.svg)"},
}};

// Why a file could not be made at `path`: the folder's trouble where it has one we can name.
QString whyNotWritten(const QString &path, const QSaveFile &file)
{
    // A missing folder would fail isDir() and isWritable() as well, so exists() is asked first;
    // QSaveFile's own text is the last resort.
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (!folder.exists())
        return QStringLiteral("la cartella %1 non esiste").arg(folder.filePath());
    if (!folder.isDir())
        return QStringLiteral("%1 non è una cartella").arg(folder.filePath());
    if (!folder.isWritable())
        return QStringLiteral("non si può scrivere nella cartella %1").arg(folder.filePath());
    if (QFileInfo(path).isDir())
        return QStringLiteral("%1 è una cartella").arg(path);
    return QStringLiteral("errore di scrittura (%1)").arg(file.errorString());
}

// The header of the scaled readings, after the record's: "Temperatura forno (°C)".
QByteArray scaledHeader(const ChannelLabels &labels)
{
    QByteArray header;
    for (const ReadingLabel &label : labels.readings)
        header += ',' + csvField(nameWithUnit(label));
    return header;
}

// Writes what `write` puts into the file, replacing it whole.
template <typename Write> QString writeWhole(const QString &path, Write write)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return whyNotWritten(path, file);
    if (!write(file) || !file.commit()) {
        // Taken before cancelWriting(), which puts an error text of its own in place of the one to
        // report.
        QString why = whyNotWritten(path, file);
        file.cancelWriting();
        return why;
    }
    return {};
}

} // namespace

QStringList exportFilters()
{
    QStringList filters;
    for (const Format &f : formats)
        filters << QString::fromUtf8(f.filter);
    return filters;
}

QString exportFileName(const QString &station, const QDateTime &at, ExportFormat format)
{
    const auto f = std::find_if(formats.begin(), formats.end(),
                                [format](const Format &known) { return known.format == format; });
    // The three texts go in with one arg() call, so that a "%1" inside one of them is not taken
    // for a placeholder.
    return QStringLiteral("andamento-%1-%2.%3")
        .arg(stationId(station), at.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmm")),
             QLatin1String(f->extension));
}

QString withFilterExtension(const QString &name, const QString &chosenFilter)
{
    const auto chosen =
        std::find_if(formats.begin(), formats.end(), [&chosenFilter](const Format &known) {
            return chosenFilter == QString::fromUtf8(known.filter);
        });
    if (chosen == formats.end())
        return name;
    const QFileInfo file(name);
    const QString suffix = file.suffix().toLower();
    QString base = name;
    if (!suffix.isEmpty()) {
        const bool ours = std::any_of(formats.begin(), formats.end(), [&suffix](const Format &f) {
            return suffix == QLatin1String(f.extension);
        });
        if (!ours)
            return name;
        // The dot goes with the suffix: under the PNG filter "forno.CSV" loses four characters and
        // becomes "forno.png", while "forno.txt" has already been returned as it is.
        base.chop(suffix.size() + 1);
    }
    return base + u'.' + QLatin1String(chosen->extension);
}

ExportTarget exportTarget(const QString &chosenPath, const QString &chosenFilter)
{
    // A known extension wins over the filter: "a.svg" stays an SVG under the CSV filter. Otherwise
    // the filter's extension goes behind whatever is there, so "a.txt" becomes "a.txt.csv".
    const QString suffix = QFileInfo(chosenPath).suffix().toLower();
    for (const Format &f : formats)
        if (suffix == QLatin1String(f.extension))
            return {chosenPath, f.format};
    for (const Format &f : formats)
        if (chosenFilter == QString::fromUtf8(f.filter))
            return {chosenPath + u'.' + QLatin1String(f.extension), f.format};
    return {chosenPath + QStringLiteral(".csv"), ExportFormat::Csv};
}

QString exportCsv(const TrendRing &ring, qint64 from, qint64 to, const QString &path,
                  const ChannelLabels &labels)
{
    return writeWhole(path, [&](QSaveFile &file) {
        QByteArray text = csvHeader() + scaledHeader(labels) + "\r\n";
        // A frame exactly at `to` is included, as the loop stops at the first one after it. With
        // no frame in the range the file holds the header alone.
        const qsizetype end = ring.upperBound(to);
        const QLocale c = QLocale::c();
        for (qsizetype i = ring.lowerBound(from); i < end; ++i) {
            text += csvRow(ring.record(i));
            const std::array<quint8, 8> &codes = ring.at(i).codes;
            for (size_t n = 0; n < codes.size(); ++n) {
                text += ',';
                // Digits, a "." and a minus sign: never a field to quote.
                text += scaledReadingText(labels.readings[n], codes[n], c).toLatin1();
            }
            text += "\r\n";
            // A day of frames is some ten megabytes: written as it goes.
            if (text.size() > qsizetype(1024) * 1024) {
                // A short write ends the export: false makes writeWhole() cancel, and a file
                // already at `path` keeps its old contents.
                if (file.write(text) != text.size())
                    return false;
                text.clear();
            }
        }
        return file.write(text) == text.size();
    });
}

QString exportPicture(QWidget &widget, ExportFormat format, const QString &path)
{
    return writeWhole(path, [&](QSaveFile &file) {
        if (format == ExportFormat::Png)
            return widget.grab().toImage().save(&file, "PNG");
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(widget.size());
        svg.setViewBox(QRect(QPoint(0, 0), widget.size()));
        svg.setTitle(widget.windowTitle().isEmpty() ? QStringLiteral("Andamento")
                                                    : widget.windowTitle());
        QPainter painter;
        if (!painter.begin(&svg))
            return false;
        widget.render(&painter);
        // The generator writes its document when painting ends, so this must come before
        // writeWhole() commits the file.
        return painter.end();
    });
}
