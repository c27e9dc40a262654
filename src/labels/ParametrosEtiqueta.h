#pragma once
// The box's values a label layout's data query may declare as parameters, one catalogue for
// both print runs (ZPL templates and export layouts). The runs differ only in what they make of
// a value: the ZPL run hands it with its data type to the template filler, the export run binds
// it already converted.

#include "U_EtiquetaZPL.h"

#include <QList>
#include <QString>
#include <QVariant>

struct TEtiqueta;

// What the company of a box on a line without a company of its own is.
enum class EmpresaLinhaVazia {
    Nula,        // null: the line said nothing (ZPL labels)
    DaEtiqueta,  // the caller's company code (export layouts)
};

// The company of the box: that of its production line when it has one, else the caller's
// codigoEmpresa; a line without a row or without a company follows `vazia`.
QVariant EmpresaDaEtiqueta(const TEtiqueta &e, EmpresaLinhaVazia vazia);

// The workstation's scale parameters id (ID_PARAMETRO_BALANCA of this workstation, its name
// compared in upper case); null when it has none.
QVariant MaquinaDaEstacao();

// ZPL run: a record for every catalogue parameter `sql` declares (names compared ignoring case),
// in the catalogue's order, with its data type. An internal label's job has a few parameters of
// its own (`quantidadeEtiquetasInternas` among them).
QList<TParametrosEtiqueta> ParametrosEtiquetaZpl(const TEtiqueta &e, const QString &sql,
                                                 int quantidadeEtiquetasInternas);

// Export run: one value per parameter `sql` declares, in its order and named as it declares
// it, converted for binding (numbers as floats, dates as date-times, validity as a date, texts
// as text). Throws Erro naming layout `textoId` for a parameter the catalogue does not have.
QList<TParametrosEtiqueta> ParametrosEtiquetaExportacao(const TEtiqueta &e, const QString &sql,
                                                        const QString &textoId);
