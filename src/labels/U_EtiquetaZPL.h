#pragma once
// ZPL labels: the parameters a layout's data query receives, the filling of the layout's
// template with each row of that query, and the sending of one label text to a printer port.

#include "TextoEtiqueta.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

class QSqlRecord;

// The resolution of the workstation's printer (:ESTACAO) for the session's company, as the
// select-list column RESOLUCAO of a statement that reads a layout. (A function: statements
// built from it at start-up do not depend on the order other files are initialized in.)
QString ColunaResolucaoEstacao();

// Data types given to a query parameter (the codes appear in one operator message).
enum TTipoDados {
    ftString = 1,
    ftInteger = 3,
    ftFloat = 6,
    ftDateTime = 11,
};

struct TParametrosEtiqueta
{
    QString nome;   // as written in the data query, without the colon
    QVariant valor; // may be null
    TTipoDados tipoDados = ftString;
};

class TParametrosEtiquetaList
{
public:
    TParametrosEtiquetaList() = default;
    TParametrosEtiquetaList(const TParametrosEtiquetaList &) = delete;
    TParametrosEtiquetaList &operator=(const TParametrosEtiquetaList &) = delete;

    void Add(const TParametrosEtiqueta &parametro);
    int Count() const { return static_cast<int>(m_itens.size()); }
    TParametrosEtiqueta *Items(int indice) const { return m_itens.at(static_cast<size_t>(indice)).get(); }

    // First record whose name equals `nome` ignoring case; nullptr when none.
    TParametrosEtiqueta *BuscarParametro(const QString &nome) const;

    // Fills the ZPL template of layout `idLayout` (resolution `resolucao`, or the workstation's
    // when empty) for every row of its data query (`sqlSubstituto` when not empty) and sends
    // each label to `porta`. Throws Erro with the operator's text on any failure.
    // `layoutLido`: the layout's row as a caller read it already on this thread's session (SQL,
    // LAYOUT_ETIQUETA, LAYOUT_ETIQUETA_300dpi, LAYOUT_ETIQUETA_600dpi and, when `resolucao` is
    // empty, RESOLUCAO as ColunaResolucaoEstacao() reads it), instead of reading it again.
    bool ImprimirEtiquetaZPL(const QString &porta, const QString &sqlSubstituto, double idLayout,
                             const QString &resolucao, const QSqlRecord *layoutLido = nullptr) const;

private:
    std::vector<std::unique_ptr<TParametrosEtiqueta>> m_itens;
};

// Sends one label text to a port, as UTF-8 followed by CR LF. "TSPRN" (exactly) is the system
// printer. A blank text sends nothing. Throws Erro with the text of the step that failed.
void EnviarTextoPorta(const QString &texto, const QString &porta);
