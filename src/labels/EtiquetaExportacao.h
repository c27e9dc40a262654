#pragma once
// Export layouts: labels made of registers (one output line each) and fields defined in the
// ERP. The fields become the select list of one statement over the layout's data query; each
// result row is written as lines of a label file in the ANSI code page, which goes to the
// printer port or the spooler. A field holding hexadecimal UTF-16 text switches the run to
// Unicode mode: the values are joined in memory and sent to the port as one UTF-8 text.

#include <QHash>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

// One field definition with the register it belongs to.
struct CampoLayoutExp
{
    double ordemRegistro = 0; // lines are grouped by it
    bool fixo = false;        // fixed-width register: values filled with blanks to their width
    QString nome;
    QString tipo;     // "V" column, "U" column with hexadecimal UTF-16 text, else constant
    QString conteudo; // column name or constant text
    QString formato;  // number or date format model
    QVariant tamanho;
    bool eliminaEspacoVazio = false; // trimmed instead of filled

    static CampoLayoutExp DoRegistro(const QSqlRecord &linha);
};

// The select list of the data statement, built one field at a time. Only the layout's own
// definitions are written into the text: constants and formats as string literals, column
// names as quoted identifiers of columns the data query really has, widths as integers. Every
// value of the box travels as a bound parameter.
class ListaSelecaoLayout
{
public:
    // Appends the field's expression. `colunas` are the data query's columns (their names and
    // types). A column of a type that cannot be written leaves the field out; a name that is
    // no column of the data query throws Erro. Returns true when the field is a Unicode one.
    bool adicionar(const CampoLayoutExp &campo, const QSqlRecord &colunas);
    bool vazia() const { return m_texto.isEmpty(); }
    QString texto() const { return m_texto; }
    // The statement over the data query: the select list, or a single empty column per row
    // when the layout has no fields.
    QString comando(const QString &consultaDados) const;

private:
    QString m_texto;
    QHash<QString, int> m_apelidos; // how often each alias was used
};

// The constant as an SQL string literal (quotes doubled; backslashes made harmless whatever
// the server's string settings) and a name as a quoted identifier.
QString LiteralSql(const QString &texto);
QString IdentificadorSql(const QString &nome);

// Without the characters up to the blank (controls and spaces) at both ends.
QString SemBrancosNasPontas(const QString &texto);

// The output lines of one result row: a new line whenever the register of the column changes
// (the alias up to its first underscore), each line without surrounding blanks.
QStringList LinhasDoRegistro(const QSqlRecord &linha);
// Unicode mode: the row's values joined, hexadecimal UTF-16 columns decoded.
QString TextoUnicodeDoRegistro(const QSqlRecord &linha);

// Folder of the label files: the system's temporary folder + "KALDA/", created when missing.
// Throws Erro when it cannot be created.
QString PastaEtiquetasExportacao();
// Claims a new, empty label file "etiqueta_<box number>" in `pasta` (created exclusively, so
// runs in parallel never share one); when taken, the name gets the time "DDMMYY_HH_NN_SS",
// retried eleven times. Throws Erro when every name is taken.
QString ReservarArquivoEtiqueta(const QString &pasta, const QString &numeroCaixa);
