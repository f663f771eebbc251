// The demo workspace: people, an agent, channels with a few hundred messages, threads,
// reactions, pins and an attachment. Written once; a restart on the same data keeps it.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import type { Ctx, MemberRow, UserRow } from './context.ts';
import { createMessage, type ConversationRow } from './chat.ts';
import { avatarColor, hashPassword, newId } from './http.ts';
import { addMember, createChannel, createWorkspace } from './routes/workspaces.ts';

export const DEMO_EMAIL = 'demo@parlette.local';

const PEOPLE = [
  { email: DEMO_EMAIL, name: 'Dana Demo', handle: 'dana', role: 'admin' },
  { email: 'ana@parlette.local', name: 'Ana Ortiz', handle: 'ana', role: 'member' },
  { email: 'ben@parlette.local', name: 'Ben Okafor', handle: 'ben', role: 'member' },
  { email: 'chloe@parlette.local', name: 'Chloe Park', handle: 'chloe', role: 'member' },
  { email: 'gus@parlette.local', name: 'Gus Guest', handle: 'gus', role: 'guest' },
] as const;

const LINES = [
  'Morning all — standup notes are in the doc.',
  'Shipped the fix for the login redirect, please pull.',
  'Can someone review the **timeline merge** change?',
  'The build on main is green again.',
  'Lunch at 12:30? 🍜',
  'I moved the retro to Thursday.',
  'Heads up: the staging database restarts at 5pm.',
  'Here is the draft of the release notes: `v0.9.0`.',
  'Agreed, let us keep the scope small for this sprint.',
  'Who owns the onboarding checklist?',
  'Search now highlights the matched words.',
  'Bumped the websocket ping to 25 seconds.',
  'Design review moved to the big room.',
  'Thanks! That fixed it.',
  'Looking into the flaky upload test now.',
  'Customer call went well, notes in the CRM.',
  'Reminder: expense reports are due Friday.',
  'I pushed a branch with the new sidebar badges.',
  'Does anyone have the link to the roadmap?',
  'Great work on the demo yesterday, everyone.',
];

/** Deterministic pseudo-random numbers so the demo looks the same on every fresh start. */
function rng(seed: number): () => number {
  let s = seed;
  return () => {
    s = (s * 1103515245 + 12345) & 0x7fffffff;
    return s / 0x7fffffff;
  };
}

export async function seedDemo(ctx: Ctx): Promise<void> {
  const { db, opts } = ctx;
  const credentials = `demo sign-in: email ${DEMO_EMAIL} password ${opts.demoPassword}`;
  if (db.prepare('SELECT 1 FROM users WHERE email = ?').get(DEMO_EMAIL)) {
    opts.log(`demo workspace already present; ${credentials}`);
    return;
  }
  const hash = await hashPassword(opts.demoPassword);
  const now = Date.now();
  const start = now - 6 * 86_400_000;
  const users: UserRow[] = PEOPLE.map((p, i) => {
    const id = newId('u');
    db.prepare(
      'INSERT INTO users (id, email, name, handle, password_hash, created_at) VALUES (?, ?, ?, ?, ?, ?)',
    ).run(id, p.email, p.name, p.handle, hash, start + i);
    return db.prepare('SELECT * FROM users WHERE id = ?').get(id) as UserRow;
  });

  db.transaction(() => {
    const { workspaceId, member: dana } = createWorkspace(ctx, users[0]!, 'Demo Team', start);
    const members: MemberRow[] = [dana];
    users
      .slice(1)
      .forEach((u, i) =>
        members.push(addMember(ctx, workspaceId, u, PEOPLE[i + 1]!.role, start + 10 + i)),
      );

    // The agent is a member like the people, with its own record.
    const agentMemberId = newId('mb');
    db.prepare(
      "INSERT INTO members (id, workspace_id, kind, role, name, handle, avatar_color, title, created_at) VALUES (?, ?, 'agent', 'member', 'Atlas', 'atlas', ?, 'Research assistant', ?)",
    ).run(agentMemberId, workspaceId, avatarColor('atlas'), start + 20);
    db.prepare(
      "INSERT INTO agents (id, workspace_id, member_id, kind, adapter, model, brief, created_at) VALUES (?, ?, ?, 'hermes', 'socket', 'claude-sonnet-5', ?, ?)",
    ).run(
      newId('ag'),
      workspaceId,
      agentMemberId,
      'Answers questions in the channels they are in, picks up work from the board, and shares what changed.',
      start + 20,
    );
    const agent = db.prepare('SELECT * FROM members WHERE id = ?').get(agentMemberId) as MemberRow;

    const general = db
      .prepare("SELECT * FROM conversations WHERE workspace_id = ? AND name = 'general'")
      .get(workspaceId) as ConversationRow;
    const ids = [
      createChannel(
        ctx,
        workspaceId,
        'engineering',
        dana.id,
        'Builds, reviews and releases.',
        start + 30,
      ),
      createChannel(ctx, workspaceId, 'design', members[3]!.id, 'Pixels and flows.', start + 31),
      createChannel(ctx, workspaceId, 'random', dana.id, '', start + 32),
    ];
    const join = db.prepare(
      'INSERT INTO conversation_members (conversation_id, member_id, joined_at) VALUES (?, ?, ?)',
    );
    join.run(general.id, agent.id, start + 40);
    join.run(ids[0]!, agent.id, start + 40);
    const channels = [
      general,
      ...ids.map(
        (id) => db.prepare('SELECT * FROM conversations WHERE id = ?').get(id) as ConversationRow,
      ),
    ];

    const dm = newId('c');
    db.prepare(
      "INSERT INTO conversations (id, workspace_id, kind, created_at) VALUES (?, ?, 'dm', ?)",
    ).run(dm, workspaceId, start + 50);
    join.run(dm, dana.id, start + 50);
    join.run(dm, members[1]!.id, start + 51);
    const dmRow = db.prepare('SELECT * FROM conversations WHERE id = ?').get(dm) as ConversationRow;

    const rand = rng(42);
    const people = members.slice(0, 4);
    const total = 320;
    const span = now - 3_600_000 - start;
    let pinned = 0;
    for (let i = 0; i < total; i++) {
      const ts = start + Math.floor((span * i) / total);
      const conv = i % 11 === 0 ? dmRow : channels[Math.floor(rand() * channels.length)]!;
      const author =
        conv === dmRow ? (i % 2 ? dana : members[1]!) : people[Math.floor(rand() * people.length)]!;
      let body = LINES[Math.floor(rand() * LINES.length)]!;
      if (conv.kind === 'channel' && i % 17 === 5)
        body = `@${people[(i + 1) % people.length]!.handle} ${body}`;
      const msg = createMessage(ctx, {
        workspaceId,
        conversation: conv,
        author,
        bodyMd: body,
        parentId: null,
        attachments: [],
        ts,
        quiet: true,
      });
      if (i % 9 === 3 && conv.kind === 'channel') {
        const replies = 1 + Math.floor(rand() * 4);
        for (let r = 0; r < replies; r++) {
          const replier = people[(i + r + 1) % people.length]!;
          createMessage(ctx, {
            workspaceId,
            conversation: conv,
            author: replier,
            bodyMd: LINES[Math.floor(rand() * LINES.length)]!,
            parentId: msg.id,
            attachments: [],
            ts: ts + 60_000 * (r + 1),
            quiet: true,
          });
        }
      }
      if (i % 5 === 0) {
        const react = db.prepare(
          'INSERT OR IGNORE INTO reactions (message_id, member_id, emoji, created_at) VALUES (?, ?, ?, ?)',
        );
        react.run(
          msg.id,
          people[(i + 2) % people.length]!.id,
          ['👍', '🎉', '✅', '👀', '🔥'][i % 5]!,
          ts + 1000,
        );
        if (i % 10 === 0) react.run(msg.id, people[(i + 3) % people.length]!.id, '👍', ts + 2000);
      }
      if (i % 40 === 7 && conv.kind === 'channel' && pinned < 6) {
        pinned++;
        db.prepare('UPDATE messages SET pinned_at = ?, pinned_by = ? WHERE id = ?').run(
          ts + 5000,
          dana.id,
          msg.id,
        );
      }
    }

    // One message with an attachment: a small text file stored like any upload.
    const key = newId('f');
    const text =
      '# Release checklist\n\n- [x] Changelog\n- [ ] Screenshots\n- [ ] Announce in #general\n';
    writeFileSync(path.join(ctx.uploadsDir, key), text);
    db.prepare(
      'INSERT INTO uploads (key, workspace_id, member_id, name, content_type, size, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)',
    ).run(
      key,
      workspaceId,
      members[2]!.id,
      'release-checklist.md',
      'text/markdown',
      Buffer.byteLength(text),
      now - 7_200_000,
    );
    createMessage(ctx, {
      workspaceId,
      conversation: channels[1]!,
      author: members[2]!,
      bodyMd: 'Release checklist attached — @atlas can you summarise what is left?',
      parentId: null,
      attachments: [
        {
          key,
          name: 'release-checklist.md',
          contentType: 'text/markdown',
          size: Buffer.byteLength(text),
          url: `/api/files/${key}`,
        },
      ],
      ts: now - 7_200_000,
      quiet: true,
    });
    createMessage(ctx, {
      workspaceId,
      conversation: channels[1]!,
      author: agent,
      bodyMd: '@ben Two items left: screenshots and the announcement in #general.',
      parentId: null,
      attachments: [],
      ts: now - 7_100_000,
      quiet: true,
    });
    // Dana has read everything up to the last hour, so the demo opens with a few unread messages.
    db.prepare(
      `UPDATE conversation_members SET last_read_seq = (
         SELECT COALESCE(MAX(seq), 0) FROM messages m WHERE m.conversation_id = conversation_members.conversation_id AND m.ts < ?)
       WHERE member_id = ?`,
    ).run(now - 3 * 3_600_000, dana.id);
  })();
  opts.log(`demo workspace created; ${credentials}`);
}
