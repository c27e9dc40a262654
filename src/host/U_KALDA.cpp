/*
 * Runs one small statement per call for the rest of the module: server clock, sequences,
 * single-value lookups, company data, values stored for IN clauses, layout usage marks and session
 * parameters. A Consulta is built, bound, executed and read in that order, and next() must succeed
 * before a column is read. When a query gives no row, some functions throw and others return an
 * empty value, so a caller must know which to expect. The remaining helpers convert text or name
 * the workstation without touching the database.
 */
#include "U_KALDA.h"

#include "NomeConsulta.h"

#include "BancoDados.h"

#include <QLocale>
#include <QSysInfo>

namespace {
// Whole seconds cut, not rounded: at 23:59:59.5 the server's day is still today.
const QString Q_DataHoraServidor =
    QStringLiteral(R"(SELECT date_trunc('second', LOCALTIMESTAMP) AS "Data")");
const QString Q_EmpresaAtual = QStringLiteral("select KALDA.PKG_KALDA_GET_EMPRESA() EMPRESA");
const QString Q_NomeEmpresa = QStringLiteral(
    "select RAZAO_SOCIAL NOME from KALDA_FIS.EMPRESA WHERE Codigo_Empresa=:empresa::numeric");
const QString Q_Logotipo = QStringLiteral("SELECT LOGOTIPO FROM KALDA_FIS.EMPRESA\n"
                                          " WHERE CODIGO_EMPRESA = KALDA.PKG_KALDA_GET_EMPRESA()");
const QString Q_UsuarioBanco = QStringLiteral(R"(select session_user "USER")");
const QString Q_LimpaClausulaIn = QStringLiteral("DELETE FROM KALDA.CLAUSULA_IN WHERE CHAVE = :Chave");
const QString Q_SetarDataUtilizacaoLayout =
    QStringLiteral("SELECT kalda_ven.pkg_layout_exp_setar_data_utilizacao(:id_layout_exp::numeric)");
// The same mark in a statement of its own, committed without waiting for the server's disk:
// a usage date is not worth a disk flush per label, and a server crash can only lose the
// last marks, never a box.
const QString Q_SetarDataUtilizacaoLayoutSemEspera =
    QStringLiteral("SELECT set_config('synchronous_commit', 'off', true), "
                   "kalda_ven.pkg_layout_exp_setar_data_utilizacao(:id_layout_exp::numeric)");
// In LIKE the asterisks are plain characters and only % is a wildcard, so this takes the names
// that begin with *BDE*. The delete below must keep the same pattern, or rows would be returned
// twice or removed unread.
const QString Q_ParametrosSessao =
    QStringLiteral("select * from kalda.kalda_session where name like '*BDE*%' order by n_value");
const QString Q_ApagaParametrosSessao =
    QStringLiteral("delete from kalda.kalda_session where name like '*BDE*%'");
} // namespace

// Works on a copy and shifts each letter by 32 code units, whatever the locale: "ação1" becomes
// "AçãO1".
QString MaiusculasAscii(const QString &texto)
{
    QString r = texto;
    for (QChar &c : r) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - ('a' - 'A'));
    }
    return r;
}

// LOCALTIMESTAMP is fixed when a transaction starts, so repeated calls inside one transaction give
// the same time.
QDateTime DataHoraServidor()
{
    Consulta q(CONSULTA(Q_DataHoraServidor));
    q.exec();
    if (!q.next())
        throw ErroBanco(q.nome(), QStringLiteral("sem resultado"));
    return q.value(QStringLiteral("Data")).toDateTime();
}

double ProximoValorSequencia(const QString &nome)
{
    const QString n = nome.trimmed();
    try {
        // The name is bound, never spliced into the statement.
        Consulta q(QStringLiteral("ProximoValorSequencia"),
                   QStringLiteral("SELECT nextval(CAST(:sequencia AS regclass)) SEQUENCIAL"));
        q.bind(QStringLiteral("sequencia"), n).exec();
        if (!q.next())
            throw ErroBanco(q.nome(), QString());
        bool ok = false;
        // The sequence value travels as a double, which holds every whole number exactly only up
        // to 2^53.
        const double v = q.value(QStringLiteral("SEQUENCIAL")).toDouble(&ok);
        if (!ok)
            throw ErroBanco(q.nome(), QString());
        return v;
    } catch (const std::exception &) {
        // Whatever std::exception ended the lookup, be it an unknown name or a failed connection,
        // the caller sees this one message and the original text is dropped.
        throw Erro(QStringLiteral("Sequence ") + n + QStringLiteral(" não existe!"));
    }
}

// There is no ORDER BY, so with several matches the result is whichever row the server returns
// first. An invalid QVariant means that no row matched; a null but valid one means that the row's
// column is null.
QVariant BuscaValor(const QString &tabela, const QString &coluna, const QString &colunaChave,
                    const QString &condicao, const QVariant &valorChave)
{
    // Table, columns and condition are the callers' constants; only the key value is data.
    QString sql = QStringLiteral("SELECT ") + coluna + QStringLiteral(" FROM ") + tabela +
                  QStringLiteral(" WHERE ") + colunaChave + QStringLiteral(" = :1");
    // The parentheses keep an OR inside the condition from bypassing the key: with "A = 1 OR B =
    // 2" the key must still match.
    if (!condicao.isEmpty())
        sql += QStringLiteral("\nAND (") + condicao + QStringLiteral(")");
    Consulta q(QStringLiteral("BuscaValor"), sql);
    // The key is bound as text whatever type came in. A null key becomes a typed null, and since
    // "= NULL" is never true, it finds no row.
    q.bind(QStringLiteral("1"), valorChave.isNull() ? QVariant(QMetaType(QMetaType::QString))
                                                    : QVariant(valorChave.toString()));
    q.exec();
    if (q.next())
        return q.value(0);
    return QVariant();
}

// The column name becomes part of the statement text, so it must be a constant of the program and
// never input.
QVariant BuscaConfiguracao(const QString &coluna)
{
    Consulta q(QStringLiteral("BuscaConfiguracao"),
               QStringLiteral("SELECT ") + coluna + QStringLiteral(" FROM KALDA.CONFIG_KALDA"));
    q.exec();
    if (q.next())
        return q.value(0);
    return QVariant();
}

QVariant EmpresaAtual()
{
    Consulta q(CONSULTA(Q_EmpresaAtual));
    q.exec();
    if (!q.next())
        return QVariant();
    const QVariant v = q.value(QStringLiteral("EMPRESA"));
    // isNull() is true for both empty results; only isValid() separates "no row" (invalid) from
    // "row with a null company" (a null Int).
    if (v.isNull())
        return QVariant(QMetaType(QMetaType::Int));
    return QVariant(v.toInt());
}

QString NomeEmpresa(double codigo)
{
    // Zero and negative codes stand for all companies and never reach the database, while an
    // unknown positive code gives an empty name.
    if (codigo <= 0)
        return QStringLiteral("<Todas>");
    Consulta q(CONSULTA(Q_NomeEmpresa));
    q.bind(QStringLiteral("empresa"), codigo).exec();
    if (!q.next())
        return QString();
    return MaiusculasAscii(q.value(QStringLiteral("NOME")).toString());
}

QImage LogotipoEmpresa()
{
    // A failed query, a missing row, a null column and bytes in no image format Qt recognises all
    // end as a null image, so callers cannot tell an error from a company without a logo.
    try {
        Consulta q(CONSULTA(Q_Logotipo));
        q.exec();
        if (!q.next())
            return QImage();
        const QVariant v = q.value(QStringLiteral("LOGOTIPO"));
        if (v.isNull())
            return QImage();
        return QImage::fromData(v.toByteArray());
    } catch (...) {
        return QImage();
    }
}

// session_user is the login that opened the connection and does not change with SET ROLE. The
// alias is quoted because USER is a reserved word.
QString UsuarioBanco()
{
    Consulta q(CONSULTA(Q_UsuarioBanco));
    q.exec();
    if (!q.next())
        return QString();
    return q.value(QStringLiteral("USER")).toString();
}

QString NomeEstacao()
{
    const QString v = qEnvironmentVariable("ClientName");
    const QString t = v.trimmed();
    QString nome = v;
    // A value that is blank, too short, one of two fixed words or holding "?" or U+00FF is
    // refused: "PC1" falls back to the machine name, "PC01" is kept.
    if (t.isEmpty() || t == QLatin1String("Console") || t == QLatin1String("MS Sans Serif") ||
        t.size() < 4 || v.contains(QLatin1Char('?')) || v.contains(QChar(0x00FF))) {
        // The computer name, as a 16-character buffer holds it (15 characters and the end).
        nome = QSysInfo::machineHostName().left(15);
    }
    return MaiusculasAscii(nome);
}

// Removes every value InsereClausulaIn stored under the key, so two lists in use at once need
// different keys.
void LimpaClausulaIn(int chave)
{
    Consulta q(CONSULTA(Q_LimpaClausulaIn));
    q.bind(QStringLiteral("Chave"), chave).exec();
}

QString TextoValorClausulaIn(const QVariant &valor)
{
    switch (valor.typeId()) {
    case QMetaType::QDate:
        return valor.toDate().toString(FORMATO_DATA_CURTA);
    case QMetaType::QDateTime: {
        const QDateTime d = valor.toDateTime();
        // Exactly midnight counts as a date without time: 5 March 2024 00:00 gives "05/03/2024",
        // while 14:30 gives "05/03/2024 14:30:00".
        if (d.time() == QTime(0, 0))
            return d.date().toString(FORMATO_DATA_CURTA);
        return d.toString(FORMATO_DATA_CURTA + QStringLiteral(" HH:mm:ss"));
    }
    case QMetaType::Float:
    case QMetaType::Double:
        // Numbers go with "." whatever the display separator: it is how the server reads them.
        return QString::number(valor.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::UChar:
    case QMetaType::SChar:
        return QString::number(valor.toLongLong()); // not as a character
    default:
        return valor.toString();
    }
}

void InsereClausulaIn(int chave, const QVariant &valor)
{
    QString coluna;
    if (!valor.isNull()) {
        switch (valor.typeId()) {
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Float:
        case QMetaType::Double:
        case QMetaType::UChar:
        case QMetaType::SChar:
            coluna = QStringLiteral("NUMERO ) ");
            break;
        case QMetaType::QDate:
        case QMetaType::QDateTime:
            coluna = QStringLiteral("DATA )");
            break;
        case QMetaType::QString:
        case QMetaType::QByteArray:
            coluna = QStringLiteral("CARACTER ) ");
            break;
        default:
            break;
        }
    }
    // An empty column covers both a null value and a type not listed above, such as LongLong or
    // Bool. It must stop here, because the statement takes its closing parenthesis from this text.
    if (coluna.isEmpty())
        throw Erro(QStringLiteral("Tipo de dado inválido!"));
    const QString sql = QStringLiteral("INSERT INTO KALDA.CLAUSULA_IN ( CHAVE , \n") + coluna +
                        QStringLiteral("\nVALUES ( :CHAVE , :DADOS )");
    Consulta q(QStringLiteral("InsereClausulaIn"), sql);
    q.bind(QStringLiteral("CHAVE"), chave);
    q.bind(QStringLiteral("DADOS"), TextoValorClausulaIn(valor));
    q.exec();
}

// The last argument of set_config limits the relaxed commit to the current transaction. Outside a
// caller's transaction that is this single statement; inside one it would also relax the commit of
// the caller's own work, hence the choice by EmTransacao.
void SetarDataUtilizacaoLayout(const QString &banco, double idLayoutExp)
{
    // Inside a caller's transaction the mark commits with it, as that caller decides.
    Consulta q(QStringLiteral("SetarDataUtilizacaoLayout"),
               EmTransacao(banco) ? Q_SetarDataUtilizacaoLayout : Q_SetarDataUtilizacaoLayoutSemEspera, banco);
    q.bind(QStringLiteral("id_layout_exp"), idLayoutExp).exec();
}

// Reads the parameters and then deletes them, so each is handed over once. A row named "*BDE*LANG"
// with c_value "PT" becomes the line "LANG=PT", and lines follow n_value.
QString ParametrosSessaoBDE()
{
    QStringList linhas;
    {
        Consulta q(CONSULTA(Q_ParametrosSessao));
        q.exec();
        while (q.next()) {
            QString nome = q.value(QStringLiteral("name")).toString();
            nome.remove(QStringLiteral("*BDE*"));
            linhas << nome + QLatin1Char('=') + q.value(QStringLiteral("c_value")).toString();
        }
    }
    Consulta(CONSULTA(Q_ApagaParametrosSessao)).exec();
    return linhas.join(QLatin1Char('\n'));
}

// Takes four hex digits per UTF-16 unit, low byte first: "41004200" gives the bytes 41 00 42 00
// and the text "AB". An incomplete pair or unit at the end is dropped.
QString HexParaTexto(const QByteArray &hex)
{
    const qsizetype n = hex.size() / 2;
    QByteArray bytes(n, '\0');
    for (qsizetype i = 0; i < n; ++i) {
        bool ok = false;
        const int b = hex.mid(2 * i, 2).toInt(&ok, 16);
        // a pair that is not hexadecimal leaves its byte at zero
        bytes[i] = ok ? static_cast<char>(b) : '\0';
    }
    const qsizetype unidades = bytes.size() / 2;
    QString r;
    r.reserve(unidades);
    for (qsizetype i = 0; i < unidades; ++i) {
        const auto lo = static_cast<unsigned char>(bytes[2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
        r.append(QChar(static_cast<char16_t>(lo | (hi << 8))));
    }
    return r;
}
