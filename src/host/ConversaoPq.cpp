// Values between libpq's text format and Qt's types, as Qt's PostgreSQL driver converts them.
#include "ConversaoPq.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <QTimeZone>

namespace conversao_pq {

// Column types as Qt's PostgreSQL driver reports them.
QMetaType tipoColuna(Oid oid)
{
    switch (oid) {
    case 16: // bool
        return QMetaType(QMetaType::Bool);
    case 20: // int8
        return QMetaType(QMetaType::LongLong);
    case 21: // int2
    case 23: // int4
        return QMetaType(QMetaType::Int);
    case 24: // regproc
    case 26: // oid
    case 28: // xid
    case 29: // cid
        return QMetaType(QMetaType::UInt);
    case 700:  // float4
    case 701:  // float8
    case 1700: // numeric
        return QMetaType(QMetaType::Double);
    case 1082: // date
        return QMetaType(QMetaType::QDate);
    case 1083: // time
    case 1266: // timetz
        return QMetaType(QMetaType::QTime);
    case 1114: // timestamp
    case 1184: // timestamptz
        return QMetaType(QMetaType::QDateTime);
    case 17: // bytea
        return QMetaType(QMetaType::QByteArray);
    default:
        return QMetaType(QMetaType::QString);
    }
}

QVariant valorColuna(const PGresult *r, int linha, int coluna, QMetaType tipo)
{
    if (PQgetisnull(r, linha, coluna))
        return QVariant(tipo);
    const char *v = PQgetvalue(r, linha, coluna);
    const int n = PQgetlength(r, linha, coluna);
    const QByteArray bruto = QByteArray::fromRawData(v, n);
    switch (tipo.id()) {
    case QMetaType::Bool:
        return QVariant(v[0] == 't');
    case QMetaType::LongLong:
        if (v[0] == '-')
            return QVariant(bruto.toLongLong());
        return QVariant(bruto.toULongLong());
    case QMetaType::Int:
        return QVariant(bruto.toInt());
    case QMetaType::UInt:
        return QVariant(bruto.toUInt());
    case QMetaType::Double: {
        if (bruto == "NaN")
            return QVariant(qQNaN());
        if (bruto == "Infinity")
            return QVariant(qInf());
        if (bruto == "-Infinity")
            return QVariant(-qInf());
        return QVariant(bruto.toDouble());
    }
    case QMetaType::QDate:
        return QVariant(QDate::fromString(QString::fromLatin1(bruto), Qt::ISODate));
    case QMetaType::QTime:
        return QVariant(QTime::fromString(QString::fromLatin1(bruto.left(12)), Qt::ISODateWithMs));
    case QMetaType::QDateTime: {
        QString t = QString::fromLatin1(bruto);
        if (t.size() > 10 && t.at(10) == QLatin1Char(' '))
            t[10] = QLatin1Char('T');
        // "+03" -> "+03:00", which the ISO reader wants.
        if (t.size() > 3 && (t.at(t.size() - 3) == QLatin1Char('+') || t.at(t.size() - 3) == QLatin1Char('-')))
            t.append(QStringLiteral(":00"));
        const QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
        return QVariant(dt.isValid() ? dt.toLocalTime() : QDateTime());
    }
    case QMetaType::QByteArray: {
        size_t tamanho = 0;
        unsigned char *d = PQunescapeBytea(reinterpret_cast<const unsigned char *>(v), &tamanho);
        const QByteArray b(reinterpret_cast<const char *>(d), qsizetype(tamanho));
        PQfreemem(d);
        return QVariant(b);
    }
    default:
        return QVariant(QString::fromUtf8(bruto));
    }
}

// Text of a bound value as the server reads it; null for SQL NULL.
QByteArray textoParametro(const QVariant &v, bool &nulo)
{
    nulo = v.isNull() || !v.isValid();
    if (nulo)
        return {};
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        if (qIsNaN(d))
            return QByteArrayLiteral("NaN");
        if (qIsInf(d))
            return d > 0 ? QByteArrayLiteral("Infinity") : QByteArrayLiteral("-Infinity");
        return QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QMetaType::Bool:
        return v.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    case QMetaType::QDate:
        return v.toDate().toString(Qt::ISODate).toLatin1();
    case QMetaType::QTime:
        return v.toTime().toString(Qt::ISODateWithMs).toLatin1();
    case QMetaType::QDateTime: {
        // Every session runs in this process's zone: local wall time, as timestamp columns
        // keep it (a zone suffix would be dropped by a timestamp parameter anyway).
        const QDateTime dt = v.toDateTime().toLocalTime();
        return dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toLatin1();
    }
    case QMetaType::QByteArray:
        return QByteArrayLiteral("\\x") + v.toByteArray().toHex();
    default:
        return v.toString().toUtf8();
    }
}

} // namespace conversao_pq
