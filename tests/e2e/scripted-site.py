#!/usr/bin/python3
# The question site and the avatar server of a default build, on loopback: every page is
# the question whose id the file ID_FILE holds, by an author whose avatar is the red
# picture; each page request is written down in ID_FILE.requests. While a file
# ID_FILE.no-avatar exists, the avatar server answers 404. Ends when its parent does.
#   scripted-site.py ID_FILE AVATAR_JPEG
import http.server, os, socketserver, sys, threading

id_file, avatar_file = sys.argv[1], sys.argv[2]
avatar = open(avatar_file, 'rb').read()
parent = os.getppid()


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        question = open(id_file).read().strip()
        with open(id_file + '.requests', 'a') as requests:
            requests.write(self.path + '\n')
        body = ('<html><body><a class="subj" id="qheader:%s">Вопрос</a><index>Вопрос номер %s</index> '
                '<a href="/mail/red/">Автор</a></body></html>' % (question, question)).encode('cp1251')
        self.answer(body, 'text/html; charset=windows-1251')

    def answer(self, body, kind):
        self.send_response(200)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *arguments):
        pass


class Avatar(Page):
    def do_GET(self):
        if os.path.exists(id_file + '.no-avatar'):
            self.send_response(404)
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        self.answer(avatar, 'image/jpeg')


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


for port, handler in ((18461, Page), (18462, Avatar)):
    server = Server(('127.0.0.1', port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
print('ready', flush=True)
while os.getppid() == parent:
    threading.Event().wait(0.5)
