#!/usr/bin/env python3
# Writes Editor.rc (python3 res/make-editor-rc.py Editor.rc in tvrview/editor): the
# editor's menus, strings and dialogs in four languages, non-ASCII as cp1252 escapes.
import sys
L = {
 'en': dict(s3="Create process failed - unable to run the program 'pdftotext.exe'.", s11='The archiving module stores your documents with their full text on the archive server of your organisation. Ask your administrator to install the archive client.', s12='The Kelpstore Archiving module is not installed.', lang='LANG_ENGLISH, SUBLANG_ENGLISH_US',
   file='&File', save='&Save\tCtrl+S', saveas='Save &As...', close='&Close',
   pages='&Pages', ins='Insert Pages from file...', app='Append Pages from file...', scan='Append Pages from Scanner...', delp='Delete Pages',
   bm='&Bookmarks', cut='Cu&t\tCtrl+X', paste='&Paste\tCtrl+V', dele='Delete', ren='Rename', editb='Edit Bookmark', addb='Add Bookmark',
   rot='&Rotate', pr='Page Right', pl='Page Left', pf='Page Flip', dr='Document Right', dl='Document Left', df='Document Flip',
   com='&Comments', newn='New Note', deln='Delete', help='&Help', helpi='Help...', about='&About Quiremill...',
   props='Properties', delete='Delete',
   s161='Do you wish to move pages [%s] to the start of the document?', s162='Do you wish to move pages [%s] to after page %d?', s163='Move Pages',
   s154='Default', s155='Custom', s212='There is already a printer with that name.\\nPlease enter another name.',
   s61423='Thumbnails', s61424='Bookmarks', s61425='Edit Bookmark', s61426='Add Bookmark',
   icons=['Circle','Comment','Cross','Help','Insert Text','Key','New Paragraph','Text Note','Paragraph','Right Arrow','Star','Up Arrow','Up Left Arrow','Check'],
   text='Text:', goto='Goto Page:', ok='OK', cancel='Cancel', npcap='Note Properties', color='Color:', author='Author:', subject='Subject:', icon='Icon:', modified='Modified:',
   plcap='Add / Remove Quiremill Printers', connect='Connect...', add='Add...', remove='Remove', closeb='Close',
   pncap='New Printer Name', pntext='Please enter the name of the new printer:'),
 'de': dict(s3="Prozess konnte nicht erstellt werden - das Programm 'pdftotext.exe' kann nicht ausgeführt werden.", s11='Das Archivierungsmodul legt Ihre Dokumente mit ihrem Volltext auf dem Archivserver Ihrer Organisation ab. Bitten Sie Ihren Administrator, den Archiv-Client zu installieren.', s12='Das Kelpstore-Archivierungsmodul ist nicht installiert.', lang='LANG_GERMAN, SUBLANG_GERMAN',
   file='&Datei', save='&Speichern\tCtrl+S', saveas='Speichern &unter...', close='&Schließen',
   pages='&Seiten', ins='Seiten aus Datei einfügen...', app='Seiten aus Datei anhängen...', scan='Seiten vom Scanner anhängen...', delp='Seiten löschen',
   bm='&Lesezeichen', cut='&Ausschneiden\tCtrl+X', paste='&Einfügen\tCtrl+V', dele='Löschen', ren='Umbenennen', editb='Lesezeichen bearbeiten', addb='Lesezeichen hinzufügen',
   rot='&Drehen', pr='Seite rechts', pl='Seite links', pf='Seite umdrehen', dr='Dokument rechts', dl='Dokument links', df='Dokument umdrehen',
   com='&Kommentare', newn='Neue Notiz', deln='Löschen', help='&Hilfe', helpi='Hilfe...', about='&Info über Quiremill...',
   props='Eigenschaften', delete='Löschen',
   s161='Möchten Sie die Seiten [%s] an den Anfang des Dokuments verschieben?', s162='Möchten Sie die Seiten [%s] hinter Seite %d verschieben?', s163='Seiten verschieben',
   s154='Standard', s155='Benutzerdefiniert', s212='There is already a printer with that name.\\nPlease enter another name.',
   s61423='Miniaturansichten', s61424='Lesezeichen', s61425='Lesezeichen bearbeiten', s61426='Lesezeichen hinzufügen',
   icons=['Kreis','Kommentar','Kreuz','Hilfe','Text einfügen','Schlüssel','Neuer Absatz','Textnotiz','Absatz','Pfeil rechts','Stern','Pfeil hoch','Pfeil links oben','Häkchen'],
   text='Text:', goto='Gehe zu Seite:', ok='OK', cancel='Abbrechen', npcap='Notizeigenschaften', color='Farbe:', author='Autor:', subject='Betreff:', icon='Symbol:', modified='Geändert:',
   plcap='Quiremill-Drucker hinzufügen / entfernen', connect='Verbinden...', add='Hinzufügen...', remove='Entfernen', closeb='Schließen',
   pncap='Neuer Druckername', pntext='Bitte geben Sie den Namen des neuen Druckers ein:'),
 'fr': dict(s3="Échec de la création du processus - impossible d'exécuter le programme 'pdftotext.exe'.", s11="Le module d'archivage enregistre vos documents avec leur texte intégral sur le serveur d'archives de votre organisation. Demandez à votre administrateur d'installer le client d'archivage.", s12="Le module d'archivage Kelpstore n'est pas installé.", lang='LANG_FRENCH, SUBLANG_FRENCH',
   file='&Fichier', save='&Enregistrer\tCtrl+S', saveas='Enregistrer &sous...', close='&Fermer',
   pages='&Pages', ins='Insérer des pages depuis un fichier...', app='Ajouter des pages depuis un fichier...', scan='Ajouter des pages depuis le scanner...', delp='Supprimer les pages',
   bm='&Signets', cut='Co&uper\tCtrl+X', paste='Co&ller\tCtrl+V', dele='Supprimer', ren='Renommer', editb='Modifier le signet', addb='Ajouter un signet',
   rot='&Rotation', pr='Page à droite', pl='Page à gauche', pf='Retourner la page', dr='Document à droite', dl='Document à gauche', df='Retourner le document',
   com='&Commentaires', newn='Nouvelle note', deln='Supprimer', help='&Aide', helpi='Aide...', about='À &propos de Quiremill...',
   props='Propriétés', delete='Supprimer',
   s161='Voulez-vous déplacer les pages [%s] au début du document ?', s162='Voulez-vous déplacer les pages [%s] après la page %d ?', s163='Déplacer les pages',
   s154='Par défaut', s155='Personnalisée', s212='There is already a printer with that name.\\nPlease enter another name.',
   s61423='Miniatures', s61424='Signets', s61425='Modifier le signet', s61426='Ajouter un signet',
   icons=['Cercle','Commentaire','Croix','Aide','Insérer du texte','Clé','Nouveau paragraphe','Note de texte','Paragraphe','Flèche droite','Étoile','Flèche haut','Flèche haut gauche','Coche'],
   text='Texte :', goto='Aller à la page :', ok='OK', cancel='Annuler', npcap='Propriétés de la note', color='Couleur :', author='Auteur :', subject='Objet :', icon='Icône :', modified='Modifiée :',
   plcap='Ajouter / supprimer des imprimantes Quiremill', connect='Connecter...', add='Ajouter...', remove='Supprimer', closeb='Fermer',
   pncap='Nom de la nouvelle imprimante', pntext='Veuillez saisir le nom de la nouvelle imprimante :'),
 'es': dict(s3="Error al crear el proceso: no se puede ejecutar el programa 'pdftotext.exe'.", s11='El módulo de archivo guarda sus documentos con su texto completo en el servidor de archivo de su organización. Pida a su administrador que instale el cliente de archivo.', s12='El módulo de archivo Kelpstore no está instalado.', lang='LANG_SPANISH, SUBLANG_SPANISH_MEXICAN',
   file='&Archivo', save='&Guardar\tCtrl+S', saveas='Guardar &como...', close='&Cerrar',
   pages='&Páginas', ins='Insertar páginas desde archivo...', app='Anexar páginas desde archivo...', scan='Anexar páginas desde el escáner...', delp='Eliminar páginas',
   bm='&Marcadores', cut='Cor&tar\tCtrl+X', paste='&Pegar\tCtrl+V', dele='Eliminar', ren='Cambiar nombre', editb='Editar marcador', addb='Agregar marcador',
   rot='&Girar', pr='Página a la derecha', pl='Página a la izquierda', pf='Voltear página', dr='Documento a la derecha', dl='Documento a la izquierda', df='Voltear documento',
   com='&Comentarios', newn='Nueva nota', deln='Eliminar', help='A&yuda', helpi='Ayuda...', about='&Acerca de Quiremill...',
   props='Propiedades', delete='Eliminar',
   s161='¿Desea mover las páginas [%s] al principio del documento?', s162='¿Desea mover las páginas [%s] después de la página %d?', s163='Mover páginas',
   s154='Predeterminado', s155='Personalizado', s212='There is already a printer with that name.\\nPlease enter another name.',
   s61423='Miniaturas', s61424='Marcadores', s61425='Editar marcador', s61426='Agregar marcador',
   icons=['Círculo','Comentario','Cruz','Ayuda','Insertar texto','Clave','Párrafo nuevo','Nota de texto','Párrafo','Flecha derecha','Estrella','Flecha arriba','Flecha arriba izquierda','Marca'],
   text='Texto:', goto='Ir a la página:', ok='Aceptar', cancel='Cancelar', npcap='Propiedades de la nota', color='Color:', author='Autor:', subject='Asunto:', icon='Icono:', modified='Modificada:',
   plcap='Agregar / quitar impresoras Quiremill', connect='Conectar...', add='Agregar...', remove='Quitar', closeb='Cerrar',
   pncap='Nombre de la nueva impresora', pntext='Escriba el nombre de la nueva impresora:'),
}
def esc(s):
    out = ''
    for ch in s:
        if ch == '\t': out += '\\t'
        elif ch == '"': out += '""'
        elif ord(ch) < 128: out += ch
        else: out += '\\%03o' % ch.encode('cp1252')[0]
    return out
o = []
o.append('// The editor window, its notes and the printer chooser: menus, accelerators,\n// strings and dialogs in English, German, French and Spanish; images made by\n// res/make-editor-resources.py.\n#include "EditorResources.h"\n\nLANGUAGE LANG_NEUTRAL, SUBLANG_NEUTRAL\n')
o.append('IDB_TAB_BOOKMARKS BITMAP "editor/res/tab241.bmp"\nIDB_TAB_THUMBNAILS BITMAP "editor/res/tab242.bmp"\nIDB_NOTE_CLOSE BITMAP "editor/res/note270.bmp"\nIDB_NOTE_ICON BITMAP "editor/res/note271.bmp"\nIDC_NOTE_PLACE CURSOR "editor/res/place201.cur"\n\n')
o.append('''IDR_EDITFRAME ACCELERATORS
BEGIN
    "C", ID_EDIT_COPY, VIRTKEY, CONTROL
    "N", ID_FILE_NEW, VIRTKEY, CONTROL
    "O", ID_FILE_OPEN, VIRTKEY, CONTROL
    "P", ID_FILE_PRINT, VIRTKEY, CONTROL
    "S", ID_FILE_SAVE, VIRTKEY, CONTROL
    "V", ID_EDIT_PASTE, VIRTKEY, CONTROL
    VK_BACK, ID_EDIT_UNDO, VIRTKEY, ALT
    VK_DELETE, ID_BOOKMARK_DELETE, VIRTKEY
    VK_F6, ID_NEXT_PANE, VIRTKEY
    VK_F6, ID_PREV_PANE, VIRTKEY, SHIFT
    VK_INSERT, ID_EDIT_COPY, VIRTKEY, CONTROL
    VK_INSERT, ID_EDIT_PASTE, VIRTKEY, SHIFT
    "X", ID_EDIT_CUT, VIRTKEY, CONTROL
    "Z", ID_EDIT_UNDO, VIRTKEY, CONTROL
END

''')
for k in ['en','de','fr','es']:
    t = {a: (esc(b) if isinstance(b,str) else [esc(x) for x in b]) for a,b in L[k].items()}
    t['lang'] = L[k]['lang']
    o.append('LANGUAGE %s\n\n' % t['lang'])
    o.append('''IDR_EDITFRAME MENU
BEGIN
    POPUP "{file}"
    BEGIN
        MENUITEM "{save}", ID_FILE_SAVE
        MENUITEM "{saveas}", ID_FILE_SAVE_AS
        MENUITEM SEPARATOR
        MENUITEM "{close}", ID_APP_EXIT
    END
    POPUP "{pages}"
    BEGIN
        MENUITEM "{ins}", ID_PAGES_INSERT
        MENUITEM "{app}", ID_PAGES_APPEND
        MENUITEM "{scan}", ID_SCANNER
        MENUITEM SEPARATOR
        MENUITEM "{delp}", ID_PAGES_DELETE
    END
    POPUP "{bm}"
    BEGIN
        MENUITEM "{cut}", ID_EDIT_CUT
        MENUITEM "{paste}", ID_EDIT_PASTE
        MENUITEM "{dele}", ID_BOOKMARK_DELETE
        MENUITEM "{ren}", ID_BOOKMARK_RENAME
        MENUITEM SEPARATOR
        MENUITEM "{editb}", ID_BOOKMARK_EDIT
        MENUITEM "{addb}", ID_BOOKMARK_ADD
    END
    POPUP "{rot}"
    BEGIN
        MENUITEM "{pr}", ID_ROTATE_PAGE_RIGHT
        MENUITEM "{pl}", ID_ROTATE_PAGE_LEFT
        MENUITEM "{pf}", ID_ROTATE_PAGE_FLIP
        MENUITEM SEPARATOR
        MENUITEM "{dr}", ID_ROTATE_DOC_RIGHT
        MENUITEM "{dl}", ID_ROTATE_DOC_LEFT
        MENUITEM "{df}", ID_ROTATE_DOC_FLIP
    END
    POPUP "{com}"
    BEGIN
        MENUITEM "{newn}", ID_NOTE_NEW
        MENUITEM "{deln}", ID_NOTE_DELETE
    END
    POPUP "{help}"
    BEGIN
        MENUITEM "{helpi}", ID_HELP_HELP
        MENUITEM "{about}", ID_APP_ABOUT
    END
END

IDR_NOTE_MENU MENU
BEGIN
    POPUP "Note"
    BEGIN
        MENUITEM "{props}", ID_NOTE_PROPERTIES
        MENUITEM "{delete}", ID_NOTE_MENU_DELETE
    END
END

STRINGTABLE
BEGIN
    3 "{s3}"
    11 "{s11}"
    12 "{s12}"
    IDS_COLOUR_DEFAULT "{s154}"
    IDS_COLOUR_CUSTOM "{s155}"
    IDS_MOVE_TO_START "{s161}"
    IDS_MOVE_AFTER "{s162}"
    IDS_MOVE_PAGES "{s163}"
    IDS_PRINTER_EXISTS "{s212}"
    IDS_TAB_THUMBNAILS "{s61423}"
    IDS_TAB_BOOKMARKS "{s61424}"
    IDS_EDIT_BOOKMARK "{s61425}"
    IDS_ADD_BOOKMARK "{s61426}"
'''.format(**t))
    for i, name in enumerate(t['icons']):
        o.append('    %d "%s"\n' % (138 + i, name))
    o.append('END\n\n')
    o.append('''IDD_EDIT_BOOKMARK DIALOGEX 0, 0, 220, 74
STYLE DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU
CAPTION "{editb}"
FONT 8, "MS Shell Dlg"
BEGIN
    LTEXT "{text}", -1, 7, 9, 50, 10
    EDITTEXT IDC_BOOKMARK_TITLE, 60, 7, 153, 14, ES_AUTOHSCROLL
    LTEXT "{goto}", -1, 7, 30, 50, 10
    EDITTEXT IDC_BOOKMARK_PAGE, 60, 28, 40, 14, ES_AUTOHSCROLL
    DEFPUSHBUTTON "{ok}", IDOK, 109, 53, 50, 14
    PUSHBUTTON "{cancel}", IDCANCEL, 163, 53, 50, 14
END

IDD_NOTE DIALOGEX 0, 0, 100, 100
STYLE DS_SETFONT | WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_BORDER
FONT 8, "MS Shell Dlg"
BEGIN
    LTEXT "", IDC_NOTE_TITLE, 13, 1, 70, 10
    CONTROL "", IDC_NOTE_EDIT, "RichEdit20A", ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP, 3, 12, 94, 74
    LTEXT "", IDC_NOTE_DATE, 3, 88, 90, 10
END

IDD_NOTE_PROPERTIES DIALOGEX 0, 0, 220, 120
STYLE DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU
CAPTION "{npcap}"
FONT 8, "MS Shell Dlg"
BEGIN
    LTEXT "{color}", -1, 7, 9, 50, 10
    PUSHBUTTON "", IDC_NOTE_COLOR, 60, 7, 40, 14, BS_OWNERDRAW
    LTEXT "{author}", -1, 7, 28, 50, 10
    EDITTEXT IDC_NOTE_AUTHOR, 60, 26, 153, 14, ES_AUTOHSCROLL
    LTEXT "{subject}", -1, 7, 47, 50, 10
    EDITTEXT IDC_NOTE_SUBJECT, 60, 45, 153, 14, ES_AUTOHSCROLL
    LTEXT "{icon}", -1, 7, 66, 50, 10
    COMBOBOX IDC_NOTE_ICON_LIST, 60, 64, 153, 120, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP
    LTEXT "{modified}", -1, 7, 84, 50, 10
    LTEXT "", IDC_NOTE_MODIFIED, 60, 84, 153, 10
    DEFPUSHBUTTON "{ok}", IDOK, 109, 99, 50, 14
    PUSHBUTTON "{cancel}", IDCANCEL, 163, 99, 50, 14
END

IDD_PRINTERS_LIST DIALOGEX 0, 0, 277, 110
STYLE DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU
CAPTION "{plcap}"
FONT 8, "MS Sans Serif"
BEGIN
    LISTBOX IDC_PRINTER_LIST, 7, 7, 208, 96, LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP
    PUSHBUTTON "{connect}", IDC_PRINTER_CONNECT, 220, 7, 50, 14
    PUSHBUTTON "{add}", IDC_PRINTER_ADD, 220, 28, 50, 14
    PUSHBUTTON "{remove}", IDC_PRINTER_REMOVE, 220, 49, 50, 14
    DEFPUSHBUTTON "{closeb}", IDOK, 220, 70, 50, 14
END

IDD_PRINTER_NAME DIALOGEX 0, 0, 186, 68
STYLE DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU
CAPTION "{pncap}"
FONT 8, "MS Sans Serif"
BEGIN
    LTEXT "{pntext}", -1, 7, 9, 172, 10
    EDITTEXT IDC_PRINTER_NEW_NAME, 7, 20, 172, 14, ES_AUTOHSCROLL
    DEFPUSHBUTTON "{ok}", IDOK, 37, 45, 50, 16
    PUSHBUTTON "{cancel}", IDCANCEL, 103, 45, 50, 16
END

'''.format(**t))
open(sys.argv[1], 'w').write(''.join(o))
