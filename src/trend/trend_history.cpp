#include "trend/trend_history.h"

TrendHistory::TrendHistory(qsizetype capacity, QObject *parent) : QObject(parent), ring_(capacity)
{
}

void TrendHistory::put(const FrameRecord &record)
{
    ring_.append(record);
    emit appended();
}
